// Test-side QM coder written bit by bit from ITU T.81 Annex D: the code value is kept as a
// string of bits, so a carry runs back through the bits already produced; the bytes come from
// the bits at the end (trailing zero bytes dropped, 0xFF followed by a stuffed 0x00).
#pragma once

#include <cstdint>
#include <vector>

namespace jpeg_test {

// T.81 Table D.3 (states 0..112).
struct QmRow {
    uint32_t qe;
    int next_lps, next_mps, switch_mps;
};
extern const QmRow kQmTable[113];

// A statistics bin: state index and more probable symbol; `fixed` bins code at Qe 0x5A1D
// with MPS 0 and never change.
struct QmBin {
    int index = 0;
    int mps = 0;
    bool fixed = false;
};

class QmBitEncoder {
  public:
    void code(QmBin& bin, int decision);
    // Terminates the segment and returns its bytes.
    std::vector<uint8_t> finish();
    int carries = 0;  // carries that ran into bits already produced

  private:
    void add(uint32_t v);
    void renormalize();
    std::vector<uint8_t> bits_;  // code bits produced, most significant first
    uint32_t c_ = 0;             // the next 16 bits of the code value
    uint32_t a_ = 0x10000;
};

}  // namespace jpeg_test
