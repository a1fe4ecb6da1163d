// Test helpers shared by the suite.
#include "suite/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace suite::test {

// Helpers for tests: a buffer between two pattern-filled guard zones that shows stray writes, file
// access that throws when a file cannot be opened, sorted listings, a temporary directory removed
// with its object, and a shell runner that folds exit code and signal into one number.
GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill)
    : storage_(size + 2 * kGuard, kPattern), size_(size) {
    std::fill(storage_.begin() + kGuard, storage_.begin() + kGuard + size, fill);
}

bool GuardedBuffer::intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
        // The rear guard starts right after the payload, at kGuard + size_, so both zones are
        // checked in one loop.
        if (storage_[i] != kPattern || storage_[kGuard + size_ + i] != kPattern) return false;
    }
    return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> list_files(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty list instead of an
    // exception.
    if (!std::filesystem::is_directory(dir, ec)) return files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path().string());
    }
    // Directory iteration order is unspecified; sorting makes it repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so tmpl must be writable and afterwards holds the real
    // name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int run_command(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    // As in shells, death by signal 9 becomes 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace suite::test
