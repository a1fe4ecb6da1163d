// Replay main for fuzz targets built without libFuzzer: runs every file of the directories
// given on the command line, then a fixed set of generated inputs, through the target.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "suite/fuzz.h"

namespace {

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void run(const std::vector<uint8_t>& v) {
    LLVMFuzzerTestOneInput(v.data(), v.size());
}

struct XorShift {
    uint64_t s = 0x243F6A8885A308D3ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// A fixed number of damaged copies of a seed: flipped bits, overwritten and inserted bytes.
void run_mutations(const std::vector<uint8_t>& seed, XorShift& rng) {
    if (seed.empty()) return;
    for (int round = 0; round < 16; ++round) {
        std::vector<uint8_t> v = seed;
        const int edits = 1 + static_cast<int>(rng.next() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng.next() % v.size();
            switch (rng.next() % 3) {
                case 0:
                    v[at] ^= static_cast<uint8_t>(1u << (rng.next() % 8));
                    break;
                case 1:
                    v[at] = static_cast<uint8_t>(rng.next());
                    break;
                default:
                    v.insert(v.begin() + static_cast<long>(at), static_cast<uint8_t>(rng.next()));
            }
        }
        run(v);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t files = 0;
    XorShift rng;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::exists(argv[i], ec)) continue;
        std::vector<std::filesystem::path> paths;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(argv[i])) {
                if (e.is_regular_file()) paths.push_back(e.path());
            }
        } else {
            paths.emplace_back(argv[i]);
        }
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            const auto data = read_all(p);
            run(data);
            // Every prefix length class of the seed: truncated files are the common hostile case.
            for (size_t cut : {data.size() / 2, data.size() / 3, data.size() * 7 / 8}) {
                run(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(cut)));
            }
            run_mutations(data, rng);
            ++files;
        }
    }
    // Generated inputs: empty, single bytes, and pseudo-random buffers of a few sizes.
    run({});
    for (int b = 0; b < 256; b += 17) run({static_cast<uint8_t>(b)});
    for (size_t size : {16u, 64u, 300u, 4096u, 70000u}) {
        std::vector<uint8_t> v(size);
        for (auto& x : v) x = static_cast<uint8_t>(rng.next());
        run(v);
    }
    std::printf("replayed %zu corpus files\n", files);
    return 0;
}
