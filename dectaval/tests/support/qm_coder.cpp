// Test-side bitwise QM coder.
#include "tests/support/qm_coder.h"

#include <cstdlib>

namespace jpeg_test {

// Arithmetic-codes binary decisions into a byte segment with adaptive probability states. A table
// row gives the LPS interval size qe and the state to enter after an LPS or an MPS. code splits
// the interval a_, moves the base c_ through add, and lets renormalize shift finished bits into
// bits_, where a later carry can still change them. finish picks the final value and packs the
// bits into bytes. It does not reset the encoder, so an object serves one segment, while the QmBin
// states belong to the caller and adapt from call to call.
const QmRow kQmTable[113] = {
    {0x5A1D, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080B, 18, 4, 0},
    {0x03D8, 20, 5, 0},    {0x01DA, 23, 6, 0},    {0x00E5, 25, 7, 0},    {0x006F, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001A, 33, 10, 0},   {0x000D, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5A7F, 15, 15, 1},   {0x3F25, 36, 16, 0},
    {0x2CF2, 38, 17, 0},   {0x207C, 39, 18, 0},   {0x17B9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0CEF, 43, 21, 0},   {0x09A1, 45, 22, 0},   {0x072F, 46, 23, 0},   {0x055C, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01B1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00F5, 57, 30, 0},   {0x00B7, 59, 31, 0},   {0x008A, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004E, 63, 34, 0},   {0x003B, 32, 35, 0},   {0x002C, 33, 9, 0},
    {0x5AE1, 37, 37, 1},   {0x484C, 64, 38, 0},   {0x3A0D, 65, 39, 0},   {0x2EF1, 67, 40, 0},
    {0x261F, 68, 41, 0},   {0x1F33, 69, 42, 0},   {0x19A8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0E74, 74, 46, 0},   {0x0BFB, 75, 47, 0},   {0x09F8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05CD, 48, 51, 0},   {0x04DE, 50, 52, 0},
    {0x040F, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02D4, 52, 55, 0},   {0x025C, 53, 56, 0},
    {0x01F8, 54, 57, 0},   {0x01A4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00F6, 58, 61, 0},   {0x00CB, 59, 62, 0},   {0x00AB, 61, 63, 0},   {0x008F, 61, 32, 0},
    {0x5B12, 65, 65, 1},   {0x4D04, 80, 66, 0},   {0x412C, 81, 67, 0},   {0x37D8, 82, 68, 0},
    {0x2FE8, 83, 69, 0},   {0x293C, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1EDF, 87, 72, 0},
    {0x1AA9, 87, 73, 0},   {0x174E, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119C, 74, 76, 0},
    {0x0F6B, 74, 77, 0},   {0x0D51, 75, 78, 0},   {0x0BB6, 77, 79, 0},   {0x0A40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4D1C, 88, 82, 0},   {0x438E, 89, 83, 0},   {0x3BDD, 90, 84, 0},
    {0x34EE, 91, 85, 0},   {0x2EAE, 92, 86, 0},   {0x299A, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4CA9, 95, 90, 0},   {0x44D9, 96, 91, 0},   {0x3E22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32B4, 99, 94, 0},   {0x2E17, 93, 86, 0},   {0x56A8, 95, 96, 1},
    {0x4F46, 101, 97, 0},  {0x47E5, 102, 98, 0},  {0x41CF, 103, 99, 0},  {0x3C3D, 104, 100, 0},
    {0x375E, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4C0F, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415E, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50E7, 108, 107, 0}, {0x4B85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504F, 111, 107, 0}, {0x5A10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59EB, 112, 111, 1},
};

// c_ holds 16 bits; a sum of 0x10000 or more carries one into bits_, turning trailing ones to
// zeros until a zero takes it: 0, 1, 1 becomes 1, 0, 0.
void QmBitEncoder::add(uint32_t v) {
    c_ += v;
    if (c_ < 0x10000) return;
    c_ -= 0x10000;
    ++carries;
    // Carry into the bits already produced.
    for (size_t i = bits_.size(); i-- > 0;) {
        if (!bits_[i]) {
            bits_[i] = 1;
            return;
        }
        bits_[i] = 0;
    }
    std::abort();  // the code value never reaches 1
}

// Doubles the interval until a_ is at least 0x8000 again, moving one bit out of the top of c_ per
// step.
void QmBitEncoder::renormalize() {
    while (a_ < 0x8000) {
        a_ <<= 1;
        c_ <<= 1;
        bits_.push_back(uint8_t(c_ >> 16));
        c_ &= 0xFFFF;
    }
}

// The MPS takes the lower part of the interval and the LPS the upper part of size qe, swapped when
// the lower part is the smaller. From state 0 and a_ = 0x10000, a first MPS leaves 0xA5E3 and
// returns; a second leaves 0x4BC6, below qe = 0x5A1D, so c_ grows by 0x4BC6 and a_ becomes 0x5A1D,
// renormalized to 0xB43A.
void QmBitEncoder::code(QmBin& bin, int decision) {
    const QmRow& row = kQmTable[bin.fixed ? 0 : bin.index];
    const uint32_t qe = row.qe;
    a_ -= qe;
    if (decision == bin.mps) {  // Code_MPS
        if (a_ >= 0x8000) return;
        if (a_ < qe) {
            add(a_);
            a_ = qe;
        }
        if (!bin.fixed) bin.index = row.next_mps;
    } else {  // Code_LPS
        if (a_ >= qe) {
            add(a_);
            a_ = qe;
        }
        if (!bin.fixed) {
            if (row.switch_mps) bin.mps ^= 1;
            bin.index = row.next_lps;
        }
    }
    renormalize();
}

std::vector<uint8_t> QmBitEncoder::finish() {
    // Clear_final_bits: the value in [C, C + A) with the most trailing zero bits.
    const uint32_t t = (c_ + a_ - 1) & ~0xFFFFu;
    // For c_ = 0x1234 and a_ = 0x8000, t is 0, below c_, so 0x8000 is chosen, which lies inside
    // the interval.
    uint32_t c = c_;
    c = t < c ? t + 0x8000 : t;
    c_ = 0;
    // A value of 0x10000 goes through add so that its carry reaches bits_.
    add(c);
    for (int b = 15; b >= 0; --b) bits_.push_back(uint8_t((c_ >> b) & 1));
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < bits_.size(); i += 8) {
        int v = 0;
        for (size_t k = 0; k < 8; ++k) v = v << 1 | (i + k < bits_.size() ? bits_[i + k] : 0);
        bytes.push_back(uint8_t(v));
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    std::vector<uint8_t> out;
    for (uint8_t v : bytes) {
        out.push_back(v);
        // Stuffing follows the removal of trailing zero bytes, so a final 0xFF keeps its 0x00.
        if (v == 0xFF) out.push_back(0);
    }
    return out;
}

}  // namespace jpeg_test
