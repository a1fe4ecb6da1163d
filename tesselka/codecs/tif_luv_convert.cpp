// LogLuv values: log luminance codes, u'v' chromaticity cells and the 24- and 32-bit words, and
// the codec's converters between a caller's pixels and its translation buffer.
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "codecs/tif_luv.h"

namespace {

// Side of a square chromaticity cell, in both u and v. Cells are stacked in UV_NVS rows starting
// at UV_VSTART and numbered through to UV_NDIVS, which fits the 14 bits of a 24-bit word.
constexpr float UV_SQSIZ = 0.0035f;
constexpr float UV_VSTART = 0.01694f;
constexpr int UV_NVS = 163;
constexpr int UV_NDIVS = 16289;
// Index steps per unit of u or v in 32-bit words; index 255 ends at 256 / 410, about 0.624.
constexpr double UVSCALE = 410.0;
// 1 / ln 2, which turns a natural logarithm into a base-2 one.
constexpr double kLog2e = 1.4426950408889634;

// One row of cells: the u of its left edge, its number of cells and the number of its first cell.
// uv_decode searches on ncum, so the rows must be in ascending order of it.
struct UvRow {
    float ustart;
    int16_t nus;
    int16_t ncum;
};

const UvRow uv_row[UV_NVS] = {
#include "codecs/tif_luv_uvrow.inc"
};

// Truncation, with a random dither of -0.5..0.5 first for LOGLUV_ENCODE_RANDITHER.
int itrunc(double x, int m) {
    // Codes decode to the middle of their step, so dither keeps the average right: 7.3 becomes 6
    // in a fifth of cases and 7 in the rest, decoding to 6.5 and 7.5 with a mean of 7.3. The
    // dither can also lift a value over an upper limit, so callers test again afterwards.
    if (m == LOGLUV_ENCODE_NODITHER) return static_cast<int>(x);
    return static_cast<int>(x + std::rand() * (1.0 / RAND_MAX) - 0.5);
}

// Hue angle around the neutral point, 0 to just under 100.
double uv2ang(double u, double v) {
    // The factor is slightly below 50 / pi, so the result stays strictly between 0 and 100 and its
    // integer part can index a table of 100 entries.
    return (100 * 0.499999999 / std::numbers::pi) * std::atan2(v - V_NEU, u - U_NEU) + 50;
}

struct OogTable {
    int cell[100];
};

// For each of 100 hue angles, a cell on the gamut's border.
OogTable make_oog_table() {
    OogTable t{};
    double eps[100];
    // A real distance to the middle of a bin is at most 0.5, so 2.0 marks a bin that no cell has
    // reached. The tests against 1.5 below rely on that gap.
    for (double& e : eps) e = 2.0;
    for (int vi = UV_NVS - 1; vi >= 0; --vi) {
        const UvRow& row = uv_row[vi];
        // Visits just the two end cells of a row: with 4 cells, ui is 3 and then 0. The first and
        // last rows are border along their whole length and are visited cell by cell, and a row of
        // one cell needs a step of 1 for the loop to end.
        int ustep = row.nus - 1;
        if (vi == UV_NVS - 1 || vi == 0 || ustep <= 0) ustep = 1;
        const double vc = UV_VSTART + (vi + 0.5) * UV_SQSIZ;
        for (int ui = row.nus - 1; ui >= 0; ui -= ustep) {
            const double a = uv2ang(row.ustart + (ui + 0.5) * UV_SQSIZ, vc);
            const int i = static_cast<int>(a);
            const double d = std::fabs(a - (i + 0.5));
            // Of several border cells in one bin, the one closest to the middle of the bin is
            // kept.
            if (d < eps[i]) {
                eps[i] = d;
                t.cell[i] = row.ncum + ui;
            }
        }
    }
    // Empty bins copy the nearest filled one, looking both ways around the circle. eps is not
    // changed here, so copies come only from bins that had a cell of their own. For bin 10 with 12
    // and 7 filled, ui is 2 and di is 3, so bin 12 is taken.
    for (int i = 100; i--;) {
        if (eps[i] <= 1.5) continue;
        int ui = 50, di = 50;
        for (int k = 1; k < 50; ++k)
            if (eps[(i + k) % 100] < 1.5) {
                ui = k;
                break;
            }
        for (int k = 1; k < 50; ++k)
            if (eps[(i + 100 - k) % 100] < 1.5) {
                di = k;
                break;
            }
        t.cell[i] = ui < di ? t.cell[(i + ui) % 100] : t.cell[(i + 100 - di) % 100];
    }
    return t;
}

// Replaces a colour outside the cells by a border cell at about the same angle from the neutral
// point, which keeps the hue and gives up saturation. The arguments must not be NaN, as the angle
// becomes an index.
int oog_encode(double u, double v) {
    static const OogTable oog_table = make_oog_table();  // built once, thread-safely
    return oog_table.cell[static_cast<int>(uv2ang(u, v))];
}

// uv_encode calls this for NaN input. The neutral constants are not NaN, so the first call does
// not come back here while the value is being initialised.
int neutral_cell() {
    static const int cell = uv_encode(U_NEU, V_NEU, LOGLUV_ENCODE_NODITHER);
    return cell;
}

// The chromaticity of a pixel, or the neutral point when it has none (black, or not a number).
void xyz_to_uv(const float* XYZ, bool black, double* u, double* v) {
    // Common denominator of u = 4X / s and v = 9Y / s. For X = Y = Z = 1 it is 19, giving 4/19 and
    // 9/19, the neutral point.
    const double s = static_cast<double>(XYZ[0]) + 15.0 * XYZ[1] + 3.0 * XYZ[2];
    *u = U_NEU;
    *v = V_NEU;
    // The negated test also catches a NaN sum, which a plain s <= 0 would let through.
    if (black || !(s > 0)) return;
    const double uu = 4.0 * XYZ[0] / s, vv = 9.0 * XYZ[1] / s;
    // Infinite components can divide to NaN even though the sum passed the test above.
    if (std::isnan(uu) || std::isnan(vv)) return;
    *u = uu;
    *v = vv;
}

void uv_to_xyz(double u, double v, double L, float* XYZ) {
    // Goes through the x, y chromaticity and scales so that Y equals L. At the neutral point x and
    // y are both 1/3, so X, Y and Z all come out as L.
    const double s = 1.0 / (6.0 * u - 16.0 * v + 12.0);
    const double x = 9.0 * u * s;
    const double y = 4.0 * v * s;
    XYZ[0] = static_cast<float>(x / y * L);
    XYZ[1] = static_cast<float>(L);
    XYZ[2] = static_cast<float>((1.0 - x - y) / y * L);
}

// u or v of a 32-bit word's 8-bit index, clamped to the index range.
int uv_index(double x, int m) {
    // NaN fails the comparison and gives 0 as well.
    if (!(x > 0)) return 0;
    // Tested before the conversion to int, which is undefined for a double out of range. The clamp
    // below is for dither, which can turn 255.9 into 256.
    if (x * UVSCALE >= 256.0) return 255;
    const int i = itrunc(UVSCALE * x, m);
    return i > 255 ? 255 : (i < 0 ? 0 : i);
}

template <typename T>
T load(const uint8_t* p, tmsize_t i) {
    // Copying bytes avoids any alignment demand on the caller's buffer.
    T v;
    memcpy(&v, p + i * static_cast<tmsize_t>(sizeof(T)), sizeof(T));
    return v;
}

template <typename T>
void store(uint8_t* p, tmsize_t i, T v) {
    memcpy(p + i * static_cast<tmsize_t>(sizeof(T)), &v, sizeof(T));
}

uint8_t gray_of(double Y) {
    // A square root serves as the display curve: 0.25 gives 128. Negative luminance shows as
    // black, and values from 1 up are cut off before they could exceed a byte.
    if (Y <= 0) return 0;
    if (Y >= 1) return 255;
    return static_cast<uint8_t>(256.0 * std::sqrt(Y));
}

}  // namespace

extern "C" {

// The low 15 bits are a base-2 logarithm in steps of 1/256, offset by 64, and bit 15 is the sign.
// The 0.5 takes the middle of the step: 16384 decodes to about 1.0014. Sign-extended negative
// input works too, since only the low 16 bits are examined.
double LogL16toY(int p16) {
    const int Le = p16 & 0x7fff;
    if (!Le) return 0.0;
    const double Y = std::exp(std::numbers::ln2 / 256 * (Le + 0.5) - std::numbers::ln2 * 64);
    return (p16 & 0x8000) ? -Y : Y;
}

// Inverse of LogL16toY: 1.0 gives 256 * 64 = 16384. Magnitudes too small for a code become 0.
// Negative results may carry set bits above bit 15, so callers narrow them to 16 bits or shift
// them out.
int LogL16fromY(double Y, int em) {
    if (Y >= 1.8371976e19) return 0x7fff;
    if (Y <= -1.8371976e19) return 0xffff;
    // A dithered code at the top of the range stays below the sign bit.
    if (Y > 5.4136769e-20) {
        const int c = itrunc(256 * (std::log(Y) * kLog2e + 64), em);
        return c > 0x7fff ? 0x7fff : c;
    }
    if (Y < -5.4136769e-20) {
        const int c = itrunc(256 * (std::log(-Y) * kLog2e + 64), em);
        return ~0x7fff | (c > 0x7fff ? 0x7fff : c);
    }
    return 0;  // also NaN
}

// Same scheme as LogL16toY with 64 steps per doubling and an offset of 12, covering about 2^-12 to
// 2^4. Code 768 decodes to about 1.005.
double LogL10toY(int p10) {
    if (p10 == 0) return 0.0;
    return std::exp(std::numbers::ln2 / 64 * (p10 + 0.5) - std::numbers::ln2 * 12);
}

int LogL10fromY(double Y, int em) {
    // Just below this limit the scaled logarithm is under 1022.5, so a dither of up to 0.5 still
    // fits 10 bits. Near the lower limit it is about -0.5, which truncates to 0.
    if (Y >= 15.742) return 0x3ff;
    if (!(Y > 0.00024283)) return 0;  // also NaN
    return itrunc(64 * (std::log(Y) * kLog2e + 12), em);
}

void XYZtoRGB24(float* xyz, uint8_t* rgb) {
    const double X = xyz[0], Y = xyz[1], Z = xyz[2];
    // Each row of the matrix sums to 1, so equal X, Y and Z give equal red, green and blue.
    // Components that come out negative lie outside the display's gamut and are set to 0.
    const double c[3] = {2.690 * X + -1.276 * Y + -0.414 * Z, -1.022 * X + 1.978 * Y + 0.044 * Z,
                         0.061 * X + -0.224 * Y + 1.163 * Z};
    for (int i = 0; i < 3; ++i) rgb[i] = c[i] >= 1 ? 255 : gray_of(c[i] > 0 ? c[i] : 0);
}

// Finds the row from v, then the cell within that row from u. Each coordinate is checked before it
// is converted to int and again after dither, because both results index or count cells. Points
// outside go to oog_encode, so they still get a cell.
int uv_encode(double u, double v, int em) {
    // NaN would fail every range comparison below and reach the table index.
    if (std::isnan(u) || std::isnan(v)) return neutral_cell();
    if (v < UV_VSTART) return oog_encode(u, v);
    const double vx = (v - UV_VSTART) * (1.0 / UV_SQSIZ);
    if (vx >= UV_NVS) return oog_encode(u, v);
    // The neutral v gives (0.473684 - 0.01694) / 0.0035, about 130.5, so row 130.
    const int vi = itrunc(vx, em);
    if (vi >= UV_NVS) return oog_encode(u, v);
    const UvRow& row = uv_row[vi];
    if (u < row.ustart) return oog_encode(u, v);
    const double ux = (u - row.ustart) * (1.0 / UV_SQSIZ);
    if (ux >= row.nus) return oog_encode(u, v);
    const int ui = itrunc(ux, em);
    if (ui >= row.nus) return oog_encode(u, v);
    return row.ncum + ui;
}

int uv_decode(double* up, double* vp, int c) {
    // A 14-bit field can hold numbers up to 16383, beyond the last cell at 16288. On failure the
    // outputs are left untouched and the caller picks a substitute.
    if (c < 0 || c >= UV_NDIVS) return -1;
    int lower = 0, upper = UV_NVS;
    // Narrows to the last row whose first cell number is not above c; an exact match is the first
    // cell of its row. The outputs are then the middle of the cell.
    while (upper - lower > 1) {
        const int vi = (lower + upper) >> 1;
        const int ui = c - uv_row[vi].ncum;
        if (ui > 0)
            lower = vi;
        else if (ui < 0)
            upper = vi;
        else {
            lower = vi;
            break;
        }
    }
    const int vi = lower;
    const int ui = c - uv_row[vi].ncum;
    *up = uv_row[vi].ustart + (ui + 0.5) * UV_SQSIZ;
    *vp = UV_VSTART + (vi + 0.5) * UV_SQSIZ;
    return 0;
}

// The word holds a 10-bit luminance code above a 14-bit cell number. Luminance code 0 means black
// whatever the cell says, and an invalid cell number is shown as neutral.
void LogLuv24toXYZ(uint32_t p, float* XYZ) {
    const double L = LogL10toY(static_cast<int>((p >> 14) & 0x3ff));
    if (L <= 0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0.0f;
        return;
    }
    double u, v;
    if (uv_decode(&u, &v, static_cast<int>(p & 0x3fff)) < 0) {
        u = U_NEU;
        v = V_NEU;
    }
    uv_to_xyz(u, v, L, XYZ);
}

uint32_t LogLuv24fromXYZ(float* XYZ, int em) {
    const int Le = LogL10fromY(XYZ[1], em);
    double u, v;
    // A zero luminance code has no meaningful colour, so black pixels all get the neutral cell.
    // The luminance must therefore be coded first.
    xyz_to_uv(XYZ, Le == 0, &u, &v);
    int Ce = uv_encode(u, v, em);
    if (Ce < 0) Ce = uv_encode(U_NEU, V_NEU, LOGLUV_ENCODE_NODITHER);
    return static_cast<uint32_t>(Le) << 14 | static_cast<uint32_t>(Ce);
}

void LogLuv32toXYZ(uint32_t p, float* XYZ) {
    // The cast restores the sign of the luminance. Negative luminance is legal in LogL data, but
    // becomes black here along with zero.
    const double L = LogL16toY(static_cast<int16_t>(p >> 16));
    if (L <= 0) {
        XYZ[0] = XYZ[1] = XYZ[2] = 0.0f;
        return;
    }
    // Takes the middle of the index step: 86, the index of the neutral u, gives 86.5 / 410, about
    // 0.211.
    const double u = (((p >> 8) & 0xff) + 0.5) * (1.0 / UVSCALE);
    const double v = ((p & 0xff) + 0.5) * (1.0 / UVSCALE);
    uv_to_xyz(u, v, L, XYZ);
}

uint32_t LogLuv32fromXYZ(float* XYZ, int em) {
    const unsigned Le = static_cast<unsigned>(LogL16fromY(XYZ[1], em));
    double u, v;
    xyz_to_uv(XYZ, Le == 0, &u, &v);
    const unsigned ue = static_cast<unsigned>(uv_index(u, em));
    const unsigned ve = static_cast<unsigned>(uv_index(v, em));
    // The shift drops the extra high bits of a negative luminance code and leaves its sign in bit
    // 31.
    return Le << 16 | ue << 8 | ve;
}

}  // extern "C"

void L16toY(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i)
        store<float>(op, i, static_cast<float>(LogL16toY(load<int16_t>(sp->tbuf, i))));
}

void L16toGry(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) op[i] = gray_of(LogL16toY(load<int16_t>(sp->tbuf, i)));
}

// The cast keeps the low 16 bits, which hold the sign and the code.
void L16fromY(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i)
        store<int16_t>(sp->tbuf, i,
                       static_cast<int16_t>(LogL16fromY(load<float>(op, i), sp->encode_meth)));
}

void Luv24toXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        LogLuv24toXYZ(load<uint32_t>(sp->tbuf, i), xyz);
        memcpy(op + 12 * i, xyz, sizeof xyz);
    }
}

void Luv32toXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        LogLuv32toXYZ(load<uint32_t>(sp->tbuf, i), xyz);
        memcpy(op + 12 * i, xyz, sizeof xyz);
    }
}

// Goes through XYZ for each pixel; the three bytes written are in the order red, green, blue.
void Luv24toRGB(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        LogLuv24toXYZ(load<uint32_t>(sp->tbuf, i), xyz);
        XYZtoRGB24(xyz, op + 3 * i);
    }
}

void Luv32toRGB(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        LogLuv32toXYZ(load<uint32_t>(sp->tbuf, i), xyz);
        XYZtoRGB24(xyz, op + 3 * i);
    }
}

// Luv48 luminance is LogL16; a 10-bit code c stands for the LogL16 value 4c + 13314 (the
// centre of its four LogL16 steps, as 13312 + 4c is the bottom).
void Luv24toLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        const uint32_t p = load<uint32_t>(sp->tbuf, i);
        double u, v;
        if (uv_decode(&u, &v, static_cast<int>(p & 0x3fff)) < 0) {
            u = U_NEU;
            v = V_NEU;
        }
        // The shift and mask yield four times the 10-bit code in one step: 512 becomes 2048 +
        // 13314 = 15362. Chromaticity is written as a fraction of 32768, so the u of 0.2105 is
        // about 6898.
        const int16_t luv[3] = {static_cast<int16_t>(((p >> 12) & 0xffc) + 13314),
                                static_cast<int16_t>(u * (1 << 15)),
                                static_cast<int16_t>(v * (1 << 15))};
        memcpy(op + 6 * i, luv, sizeof luv);
    }
}

void Luv32toLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        const uint32_t p = load<uint32_t>(sp->tbuf, i);
        // The 16-bit luminance passes through unchanged. An index of 86 becomes 86.5 / 410 *
        // 32768, truncated to 6913.
        const int16_t luv[3] = {
            static_cast<int16_t>(p >> 16),
            static_cast<int16_t>((((p >> 8) & 0xff) + 0.5) / UVSCALE * (1 << 15)),
            static_cast<int16_t>(((p & 0xff) + 0.5) / UVSCALE * (1 << 15))};
        memcpy(op + 6 * i, luv, sizeof luv);
    }
}

void Luv24fromXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        memcpy(xyz, op + 12 * i, sizeof xyz);
        store<uint32_t>(sp->tbuf, i, LogLuv24fromXYZ(xyz, sp->encode_meth));
    }
}

void Luv32fromXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    for (tmsize_t i = 0; i < n; ++i) {
        float xyz[3];
        memcpy(xyz, op + 12 * i, sizeof xyz);
        store<uint32_t>(sp->tbuf, i, LogLuv32fromXYZ(xyz, sp->encode_meth));
    }
}

void Luv24fromLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    const int m = sp->encode_meth;
    for (tmsize_t i = 0; i < n; ++i) {
        int16_t luv[3];
        memcpy(luv, op + 6 * i, sizeof luv);
        int Le;
        // Undoes the mapping of Luv24toLuv48: 15362 gives 2048 >> 2 = 512. Values at or below the
        // base, including the one written for code 0, return to 0, and those 4096 or more above it
        // take the top code.
        if (luv[0] <= 13314)
            Le = 0;
        else if (luv[0] >= 4096 + 13314)
            Le = 0x3ff;
        else if (m == LOGLUV_ENCODE_NODITHER)
            Le = (luv[0] - 13314) >> 2;
        else
            Le = itrunc(0.25 * (luv[0] - 13314), m);
        // The added 0.5 makes up for the truncation when the fraction was stored.
        int Ce = uv_encode((luv[1] + 0.5) / (1 << 15), (luv[2] + 0.5) / (1 << 15), m);
        if (Ce < 0) Ce = neutral_cell();
        store<uint32_t>(sp->tbuf, i, static_cast<uint32_t>(Le) << 14 | static_cast<uint32_t>(Ce));
    }
}

void Luv32fromLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    const int m = sp->encode_meth;
    for (tmsize_t i = 0; i < n; ++i) {
        int16_t luv[3];
        memcpy(luv, op + 6 * i, sizeof luv);
        const uint32_t L = static_cast<uint32_t>(static_cast<uint16_t>(luv[0])) << 16;
        const auto u = static_cast<uint32_t>(luv[1]), v = static_cast<uint32_t>(luv[2]);
        uint32_t p;
        // Integer form of value * 410 / 32768. Shifting u by 7 instead of 15 leaves its index
        // already in bits 8 to 15: 6913 * 410 >> 7 is 22143, masked to 0x5600, which is index 86.
        if (m == LOGLUV_ENCODE_NODITHER)
            p = L | ((u * 410u) >> 7 & 0xff00u) | ((v * 410u) >> 15 & 0xffu);
        else
            p = L |
                (static_cast<uint32_t>(itrunc(luv[1] * UVSCALE / (1 << 15), m)) << 8 & 0xff00u) |
                (static_cast<uint32_t>(itrunc(luv[2] * UVSCALE / (1 << 15), m)) & 0xffu);
        store<uint32_t>(sp->tbuf, i, p);
    }
}

// The four copies move values in host order without inspecting them; n has been bounded by
// row_pixels, so tbuf is large enough.
void copy_to_user16(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    memcpy(op, sp->tbuf, static_cast<size_t>(n) * 2);
}

void copy_to_user32(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    memcpy(op, sp->tbuf, static_cast<size_t>(n) * 4);
}

void copy_from_user16(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    memcpy(sp->tbuf, op, static_cast<size_t>(n) * 2);
}

void copy_from_user32(LogLuvState* sp, uint8_t* op, tmsize_t n) {
    memcpy(sp->tbuf, op, static_cast<size_t>(n) * 4);
}
