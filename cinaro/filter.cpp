// Subband synthesis at the stream's rate or half of it: the synthesis window, the matrixed slots
// stored into the two alternating buffers of each channel, and the windowing into 16-bit samples.
#include <cstring>

#include "MPEGaudio.h"

namespace {

// D[0..511] of ISO/IEC 11172-3 Table 3-B.3 times 65536: every coefficient is a multiple of 2^-16.
constexpr int32_t kWindowD[512] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,
    -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,
    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,
    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,    -79,    -85,    -91,    -97,
    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,   -161,   -169,   -176,   -183,
    -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,    228,    227,
    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,
    -459,   -519,   -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,
    -1283,  -1356,  -1428,  -1498,  -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,
    -2001,  -2032,  -2057,  -2075,  -2085,  -2087,  -2080,  -2063,  2037,   2000,   1952,   1893,
    1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,    185,
    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,  -3004,  -3351,
    -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,
    -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,
    6574,   5959,   5288,   4561,   3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,
    -4533,  -5818,  -7154,  -8540,  -9975,  -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640, -37489, -39336, -41176, -43006,
    -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,  74992,  74856,  74630,  74313,  73908,  73415,  72835,
    72169,  71420,  70590,  69679,  68692,  67629,  66494,  65290,  64019,  62684,  61289,  59838,
    58333,  56778,  55178,  53534,  51853,  50137,  48390,  46617,  44821,  43006,  41176,  39336,
    37489,  35640,  33791,  31947,  30112,  28289,  26482,  24694,  22929,  21189,  19478,  17799,
    16155,  14548,  12980,  11455,  9975,   8540,   7154,   5818,   4533,   3300,   2122,   998,
    -70,    -1082,  -2037,  -2935,  -3776,  -4561,  -5288,  -5959,  6574,   7134,   7640,   8092,
    8492,   8840,   9139,   9389,   9592,   9750,   9863,   9935,   9966,   9959,   9916,   9838,
    9727,   9585,   9416,   9219,   8998,   8755,   8491,   8209,   7910,   7597,   7271,   6935,
    6589,   6237,   5879,   5517,   5153,   4788,   4425,   4063,   3705,   3351,   3004,   2663,
    2330,   2006,   1692,   1388,   1095,   814,    545,    288,    45,     -185,   -402,   -605,
    -794,   -970,   -1131,  -1280,  -1414,  -1535,  -1644,  -1739,  -1822,  -1893,  -1952,  -2000,
    2037,   2063,   2080,   2087,   2085,   2075,   2057,   2032,   2001,   1962,   1919,   1870,
    1817,   1759,   1698,   1634,   1567,   1498,   1428,   1356,   1283,   1210,   1137,   1064,
    991,    919,    848,    779,    711,    645,    581,    519,    459,    401,    347,    294,
    244,    197,    153,    111,    72,     36,     2,      -29,    -57,    -83,    -106,   -127,
    -146,   -163,   -177,   -189,   -200,   -208,   -215,   -221,   -224,   -227,   -228,   -228,
    -227,   -225,   -222,   -218,   213,    208,    202,    196,    190,    183,    176,    169,
    161,    154,    147,    139,    132,    125,    117,    111,    104,    97,     91,     85,
    79,     73,     68,     63,     58,     53,     49,     45,     41,     38,     35,     31,
    29,     26,     24,     21,     19,     17,     16,     14,     13,     11,     10,     9,
    8,      7,      7,      6,      5,      5,      4,      4,      3,      3,      2,      2,
    2,      2,      1,      1,      1,      1,      1,      1,
};

// The window as 32 rows of 16 taps: w[i][t] weights output row i at tap t.
struct Filter {
    float w[32][16];
};

// Turns the flat table, which runs through all 32 rows of one tap before the next, into rows of
// taps. The division is exact: the integers fit a float's 24-bit significand and the divisor is a
// power of two. For example w[0][8] = kWindowD[256] / 65536 = 75038 / 65536, about 1.145.
constexpr Filter make_filter() {
    Filter f{};
    for (int i = 0; i < 32; ++i) {
        for (int t = 0; t < 16; ++t)
            f.w[i][t] = static_cast<float>(kWindowD[i + 32 * t]) / 65536.0f;
    }
    return f;
}

constexpr Filter kFilter = make_filter();

// The window of each column position c, rotated so that the windowing is a plain dot product
// with a buffer row, and stored column by column as the buffers are: rotated[c][k][i] =
// filter[i][(c - k) mod 16], the tap that meets column k in row i.
struct RotatedWindows {
    float w[16][16][32];
};

constexpr RotatedWindows make_rotated() {
    RotatedWindows r{};
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < 16; ++k) {
            // The mask gives the remainder modulo 16 for negative differences too: c = 2, k = 5
            // gives -3 & 15 = 13. Column k = c, the one just written, meets tap 0, the column
            // before it tap 1, and column c + 1, the oldest, tap 15.
            for (int i = 0; i < 32; ++i) r.w[c][k][i] = kFilter.w[i][(c - k) & 15];
        }
    }
    return r;
}

// One complete 512-value window for each of the 16 positions, 32 KiB of floats in all, so the
// kernel needs no index wrapping while it sums.
alignas(32) constexpr RotatedWindows kRotated = make_rotated();

}  // namespace

// Bound to the table itself, so the member shares its storage with the source of the rotated
// windows.
const float (&MPEGaudio::filter)[32][16] = kFilter.w;

// Row j of the current buffer's column gets V[j], row j of the other's V[32 + j].
void MPEGaudio::computebuffer(const float* V, float buffers[2][512]) {
    // Both buffers are written in every slot, though only the current one is windowed now. The
    // other half is first read in the next slot, after synth_select flips. A windowed buffer
    // therefore holds V[0..31] at the even taps and V[32..63] at the odd ones.
    std::memcpy(buffers[synth_select] + 32 * synth_column, V, 32 * sizeof(float));
    std::memcpy(buffers[1 - synth_select] + 32 * synth_column, V + 32, 32 * sizeof(float));
}

// Depends on synth_column, so it has to be taken after the slot's column is stored and before
// next_column moves on.
const float* MPEGaudio::column_window() const {
    return &kRotated.w[synth_column][0][0];
}

// Windows the current slot of one or both channels and appends the samples to output_block. Both
// channels use the same buffer index and window, as they share one position.
void MPEGaudio::window_output(int row_step, int rows, bool stereo) {
    const int select = synth_select;
    // A null right channel selects the kernel's mono layout; otherwise the samples are
    // interleaved, left first.
    synth_dsp->window(synth_buffer[0][select], stereo ? synth_buffer[1][select] : nullptr,
                      column_window(), row_step, rows, output_scale, output_block + output_count);
    // output_count counts single 16-bit values, not stereo pairs: 32 rows add 64 in stereo and 32
    // in mono.
    output_count += stereo ? 2 * rows : rows;
}

// Moves the position by one slot. The column wraps after 16 slots, an even number, so the parity
// of synth_column keeps its fixed relation to synth_select across the wrap. Changing one without
// the other would pair the halves of V with the wrong taps.
void MPEGaudio::next_column() {
    synth_column = synth_column == 15 ? 0 : synth_column + 1;
    synth_select ^= 1;
}

// Takes slots rows of 32 subband values per channel and works in two passes per chunk: matrixing
// for all its slots, then storing and windowing slot by slot. Matrixing needs no history and can
// be batched; windowing reads the columns of earlier slots and must follow time order. The right
// pointer is used only when output_stereo is set.
void MPEGaudio::subbandsynthesis(const float* left, const float* right, int slots) {
    constexpr int kChunk = cinaro::kSynthMatrixSlots;
    // Half rate reads subbands 0..15 only and makes the even output samples.
    const int step = half_rate ? 2 : 1;
    alignas(32) float V[2][kChunk][64];
    alignas(32) float lower[kChunk][32];
    for (int t = 0; t < slots; t += kChunk) {
        // The last chunk may be short: 18 slots run as 8, 8 and 2. With no slots the loop body is
        // not entered.
        const int n = slots - t < kChunk ? slots - t : kChunk;
        for (int ch = 0; ch < (output_stereo ? 2 : 1); ++ch) {
            const float* in = (ch ? right : left) + 32 * t;
            if (half_rate) {
                for (int s = 0; s < n; ++s) {
                    // The matrixing reads all 32 inputs, so the upper half is zeroed in a copy and
                    // the caller's values stay unchanged. Both channels can reuse the copy because
                    // the left one is matrixed before the right one is prepared.
                    std::memcpy(lower[s], in + 32 * s, 16 * sizeof(float));
                    std::memset(lower[s] + 16, 0, 16 * sizeof(float));
                }
                in = lower[0];
            }
            // Fills only the first n slots of V[ch]; the loop below reads no further.
            synth_matrix->matrix(in, n, V[ch]);
        }
        for (int s = 0; s < n; ++s) {
            computebuffer(V[0][s], synth_buffer[0]);
            if (output_stereo) computebuffer(V[1][s], synth_buffer[1]);
            // Step times rows is 32 at either rate: 32 rows one apart, or 16 rows two apart.
            window_output(step, 32 / step, output_stereo);
            // Last in the slot, since storing and windowing for both channels rely on the same
            // synth_column and synth_select.
            next_column();
        }
    }
}
