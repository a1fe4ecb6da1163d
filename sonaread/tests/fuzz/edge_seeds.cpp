// Writes the link-edge fixtures (sound files re-paged by the suite's Ogg writer) into the given
// directory, as seeds of the reader's fuzz target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/repage.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    for (const auto& fixture : reader_test::edge_fixtures()) {
        const auto bytes = reader_test::edge_fixture_bytes(fixture);
        const std::string path = std::string(argv[1]) + "/" + fixture.name + ".ogg";
        FILE* f = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
