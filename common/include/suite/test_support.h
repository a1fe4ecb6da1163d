// Helpers for the suite's tests: deterministic random data, guarded buffers, fixture paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace suite::test {

// Small, fast, deterministic generator (xorshift64*), so failures reproduce from the seed.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    void fill(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(next() >> 56);
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> v(n);
        fill(v.data(), n);
        return v;
    }

  private:
    uint64_t s_;
};

// A buffer with guard bytes on both sides; intact() tells whether a kernel wrote outside.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size, uint8_t fill = 0);
    uint8_t* data() { return storage_.data() + kGuard; }
    size_t size() const { return size_; }
    bool intact() const;

  private:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kPattern = 0xA5;
    std::vector<uint8_t> storage_;
    size_t size_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Files of a directory (sorted, regular files only); empty when it does not exist.
std::vector<std::string> list_files(const std::string& dir);

// A fresh temporary directory, removed with its contents by the destructor.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Runs a shell command line and returns its exit status (output goes to the test log).
int run_command(const std::string& command);

}  // namespace suite::test
