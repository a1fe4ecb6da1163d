// Predictor kernels: horizontal differencing and accumulation of 8-, 16- and 32-bit samples with
// wrap-around at their width, and the floating-point byte-plane shuffle. Leaves: rows, strides
// and counts in; no allocation, no errors. Rows hold whole samples in host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesselka {

// n samples of a row, stride s: sample[k] += sample[k - s] for k = s upward.
void hor_acc8(uint8_t* row, size_t n, size_t s) noexcept;
void hor_acc16(uint16_t* row, size_t n, size_t s) noexcept;
void hor_acc32(uint32_t* row, size_t n, size_t s) noexcept;

// The inverse: sample[k] -= sample[k - s] from the end of the row down to k = s.
void hor_diff8(uint8_t* row, size_t n, size_t s) noexcept;
void hor_diff16(uint16_t* row, size_t n, size_t s) noexcept;
void hor_diff32(uint32_t* row, size_t n, size_t s) noexcept;

// Floating-point predictor over a row of w values of b bytes: encoding writes the row as b byte
// planes (plane 0 the most significant byte of every value) and differences the bytes with
// stride s; decoding accumulates and writes the values back, little-endian. scratch holds
// w x b bytes.
void fp_diff(uint8_t* row, size_t w, size_t b, size_t s, uint8_t* scratch) noexcept;
void fp_acc(uint8_t* row, size_t w, size_t b, size_t s, uint8_t* scratch) noexcept;

}  // namespace tesselka
