// Test-side re-coder from ITU T.81 (Annexes B, C, F, G and K.2).
#include "tests/support/recoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace jpeg_test {

namespace {

// Zigzag position to natural index (T.81 Figure A.6).
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---- Decoding (the parser).

struct HuffDec {
    // Codes of each length: first code, count, index of its first symbol (T.81 F.2.2.3).
    int mincode[17], maxcode[18], valptr[17];
    std::vector<uint8_t> vals;
    bool defined = false;
};

// Assigns canonical codes length by length: within a length they count upwards, and moving to the
// next length appends a zero bit. Counts 0, 1, 5 give the 2-bit code 00 and the 3-bit codes 010 to
// 110, so for l = 3 mincode is 2, maxcode 6 and valptr 1.
void build_dec(HuffDec* d, const uint8_t* counts, const uint8_t* vals, int n) {
    d->vals.assign(vals, vals + n);
    int code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        d->valptr[l] = k;
        d->mincode[l] = code;
        code += counts[l - 1];
        k += counts[l - 1];
        // A length without codes gets -1, which is below any code read from the stream, so decode
        // passes it by.
        d->maxcode[l] = counts[l - 1] ? code - 1 : -1;
        code <<= 1;
    }
    d->maxcode[17] = 1 << 30;
    d->defined = true;
}

// Reads entropy-coded bits, most significant first, buffering a single byte. At a marker pos rests
// on its 0xFF, so the restart handling can step over it.
struct BitIn {
    const std::vector<uint8_t>& data;
    size_t pos;
    uint32_t acc = 0;
    int nbits = 0;
    bool marker = false;
    int bit() {
        if (nbits == 0) {
            int b = 0;
            if (!marker && pos < data.size()) {
                b = data[pos];
                if (b == 0xFF) {
                    if (pos + 1 < data.size() && data[pos + 1] == 0) {
                        pos += 2;
                    } else {
                        // From here on zero bits are supplied, without moving pos, until marker is
                        // cleared. Running off the end of data supplies zeros as well.
                        marker = true;
                        b = 0;
                    }
                } else {
                    ++pos;
                }
            }
            acc = uint32_t(b);
            nbits = 8;
        }
        --nbits;
        return int(acc >> nbits) & 1;
    }
    int bits(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    // Extends the code bit by bit until it fits a length. With the example table of build_dec,
    // bits 110 give 6 at length 3 and index 1 + 6 - 2 = 5. Returns -1 when 16 bits match no code.
    int decode(const HuffDec& d) {
        int code = 0;
        for (int l = 1; l <= 16; ++l) {
            code = (code << 1) | bit();
            if (code <= d.maxcode[l]) return d.vals[size_t(d.valptr[l] + code - d.mincode[l])];
        }
        return -1;
    }
    void align() { nbits = 0; }
};

// Turns s magnitude bits into a signed value: with s = 3, 5 stays 5 and 2 becomes 2 - 8 + 1 = -5.
// s must be at least 1 because of the shift by s - 1, so callers handle size 0 themselves.
int extend(int v, int s) {
    return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// ---- Encoding.

struct HuffEnc {
    int code[256], size[256];
    uint8_t counts[16];
    std::vector<uint8_t> vals;
};

// Code lengths from symbol frequencies, limited to 16 bits with the all-ones code reserved
// (T.81 K.2, Figures K.1 to K.3), then the canonical codes.
HuffEnc build_enc(const long* freq_in) {
    long freq[257];
    std::memcpy(freq, freq_in, 256 * sizeof(long));
    // With no symbols counted, symbol 0 still gets a code. It merges with entry 256, both get
    // length 1, and after the reserved one is dropped the 1-bit code 0 remains.
    if (std::all_of(freq, freq + 256, [](long f) { return f == 0; })) freq[0] = 1;
    freq[256] = 1;  // reserves one code point so no real code is all ones
    int codesize[257] = {}, others[257];
    // others links the symbols of one subtree into a chain; -1 ends it.
    std::fill(others, others + 257, -1);
    for (;;) {
        int c1 = -1, c2 = -1;
        long v = 1L << 60;
        for (int i = 0; i <= 256; ++i) {
            // The <= sends ties to the higher index, so the reserved entry 256, with count 1,
            // takes part in the first merge.
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        }
        v = 1L << 60;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        }
        if (c2 < 0) break;
        // Joining two subtrees puts their leaves one level deeper: c1's chain is walked and
        // lengthened, c2's chain is hooked to its end, and then c2's chain is lengthened.
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    int bits[33] = {};
    for (int i = 0; i <= 256; ++i) {
        if (codesize[i]) ++bits[codesize[i]];
    }
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            // Shortens a pair of codes at length i without changing the number of codes. One moves
            // up to i - 1, and the other joins a shorter code of length j, which splits into two
            // of length j + 1. For i = 17 and j = 15 the counts change by -2 at 17, +3 at 16 and
            // -1 at 15, filling the same code space.
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    }
    int i = 16;
    while (bits[i] == 0) --i;
    bits[i]--;  // drop the reserved code point
    HuffEnc e{};
    for (int l = 1; l <= 16; ++l) e.counts[l - 1] = uint8_t(bits[l]);
    // Symbols are sorted by their length before limiting and then by value. Limiting changed just
    // the counts, so the rarer symbols still fall on the longer codes.
    for (int l = 1; l <= 32; ++l) {
        for (int s = 0; s < 256; ++s) {
            if (codesize[s] == l) e.vals.push_back(uint8_t(s));
        }
    }
    // Canonical codes in vals order, lengths from counts.
    int code = 0, k = 0;
    std::fill(e.size, e.size + 256, 0);
    for (int l = 1; l <= 16; ++l) {
        for (int n = 0; n < e.counts[l - 1]; ++n) {
            e.code[e.vals[size_t(k)]] = code++;
            e.size[e.vals[size_t(k)]] = l;
            ++k;
        }
        code <<= 1;
    }
    return e;
}

// Bit output with byte stuffing; in the gathering mode only symbol frequencies are counted.
// Symbols go to table tbl of class cls (0 DC, 1 AC).
struct BitOut {
    std::vector<uint8_t>* out;
    bool gather;
    long (*freq[2])[256];
    const HuffEnc* tables[2];
    uint32_t acc = 0;
    int nbits = 0;

    // Writes the low n bits of v, highest first. A finished byte of 0xFF is followed by 0x00 so
    // that data can't look like a marker.
    void put(uint32_t v, int n) {
        if (gather || n == 0) return;
        for (int i = n - 1; i >= 0; --i) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++nbits == 8) {
                out->push_back(uint8_t(acc));
                if ((acc & 0xFF) == 0xFF) out->push_back(0);
                acc = 0;
                nbits = 0;
            }
        }
    }
    // Both modes run through the same calls, so a table built from the gathered counts has a code
    // for each symbol the writing pass sends.
    void sym(int cls, int tbl, int s) {
        if (gather) {
            ++freq[cls][tbl][s];
            return;
        }
        put(uint32_t(tables[cls][tbl].code[s]), tables[cls][tbl].size[s]);
    }
    void flush() {  // pad with 1 bits
        if (gather) return;
        while (nbits) put(1, 1);
    }
};

// v must not be negative, since shifting would settle at -1 and the loop wouldn't end. 5 gives 3
// and 0 gives 0.
int bit_length(int v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

// One progressive or sequential scan.
class ScanWriter {
  public:
    ScanWriter(const ScanSpec& scan, bool progressive, BitOut* out)
        : scan_(scan), progressive_(progressive), out_(out) {}

    // tables: DC for the DC bands of component k is table k, AC table k too (class chosen by
    // the scan).
    void mcu(const std::vector<const int16_t*>& blocks, const std::vector<int>& block_comp) {
        for (size_t b = 0; b < blocks.size(); ++b) block(blocks[b], block_comp[b]);
    }
    // The end-of-band run can't extend across a restart, so it goes out before the caller pads to
    // a byte, and DC prediction starts again from 0.
    void restart() {
        emit_eobrun();
        for (int& d : last_dc_) d = 0;
    }
    void finish() { emit_eobrun(); }

  private:
    void block(const int16_t* c, int k) {
        const int tbl = k;  // scan component position
        if (!progressive_) {
            dc_diff(c[0], k, tbl);
            ac_sequential(c, tbl);
        } else if (scan_.Ss == 0) {
            if (scan_.Ah == 0) {
                // DC uses an arithmetic shift, so -5 with Al = 1 becomes -3, while ac_first would
                // turn it into -2.
                dc_diff(c[0] >> scan_.Al, k, tbl);
            } else {
                // Refinement sends the next lower bit of the two's complement value without a
                // Huffman code: after -3 for -5 the bit is 1, and -3 * 2 + 1 = -5.
                out_->put(uint32_t(c[0] >> scan_.Al) & 1, 1);
            }
        } else if (scan_.Ah == 0) {
            ac_first(c, tbl);
        } else {
            ac_refine(c, tbl);
        }
    }
    // Sends run and size as one symbol, then the value's low n bits, with negative values lowered
    // by one first. For v = -5 and run = 2 the symbol is 0x23 and the bits are 010, which extend
    // turns back into -5. run must be at most 15 to fit the nibble, so callers send 0xF0 symbols
    // first: 20 zeros become one 0xF0 and a run of 4.
    void value(int v, int tbl, int run) {
        const int m = v < 0 ? -v : v;
        const int n = bit_length(m);
        out_->sym(1, tbl, (run << 4) + n);
        out_->put(uint32_t(v < 0 ? v - 1 : v) & ((1u << n) - 1), n);
    }
    void dc_diff(int v, int k, int tbl) {
        const int diff = v - last_dc_[k];
        last_dc_[k] = v;
        const int m = diff < 0 ? -diff : diff;
        const int n = bit_length(m);
        out_->sym(0, tbl, n);
        out_->put(uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << n) - 1), n);
    }
    void ac_sequential(const int16_t* c, int tbl) {
        int r = 0;
        for (int k = 1; k < 64; ++k) {
            const int v = c[kZigzag[k]];
            if (v == 0) {
                ++r;
                continue;
            }
            while (r > 15) {
                out_->sym(1, tbl, 0xF0);
                r -= 16;
            }
            value(v, tbl, r);
            r = 0;
        }
        // A block whose last coefficient is non-zero ends without an end-of-block symbol.
        if (r > 0) out_->sym(1, tbl, 0x00);
    }
    // Sends the number of blocks whose band has ended. A run of 5 has n = 2, hence symbol 0x20 and
    // the extra bits 01. In refinement scans the correction bits of those blocks follow, because a
    // decoder reads them after the run.
    void emit_eobrun() {
        if (eobrun_ > 0) {
            const int n = bit_length(eobrun_) - 1;
            out_->sym(1, eob_tbl_, n << 4);
            out_->put(uint32_t(eobrun_) & ((1u << n) - 1), n);
            eobrun_ = 0;
            for (int b : pending_) out_->put(uint32_t(b), 1);
            pending_.clear();
        }
    }
    void ac_first(const int16_t* c, int tbl) {
        eob_tbl_ = tbl;
        int r = 0;
        for (int k = scan_.Ss; k <= scan_.Se; ++k) {
            int v = c[kZigzag[k]];
            // Point transform of AC values: magnitude shifted, sign kept.
            v = v < 0 ? -((-v) >> scan_.Al) : v >> scan_.Al;
            if (v == 0) {
                ++r;
                continue;
            }
            // Blocks already counted come earlier in the stream, so their run has to be sent
            // before this coefficient.
            emit_eobrun();
            while (r > 15) {
                out_->sym(1, tbl, 0xF0);
                r -= 16;
            }
            value(v, tbl, r);
            r = 0;
        }
        // 0x7FFF is the longest run: it gives n = 14, and n = 15 would make the symbol 0xF0, which
        // means sixteen zeros.
        if (r > 0 && ++eobrun_ == 0x7FFF) emit_eobrun();
    }
    // Refines a band sent before with one bit less. absv is the magnitude at the current
    // precision: 0 is still zero, 1 has just become non-zero, and anything larger was non-zero
    // before and needs one correction bit. With Al = 0, magnitude 5 sends 5 & 1 = 1.
    void ac_refine(const int16_t* c, int tbl) {
        eob_tbl_ = tbl;
        int absv[64];
        int eob = 0;
        for (int k = scan_.Ss; k <= scan_.Se; ++k) {
            const int v = c[kZigzag[k]];
            absv[k] = (v < 0 ? -v : v) >> scan_.Al;
            if (absv[k] == 1) eob = k;  // the last coefficient that becomes non-zero
        }
        int r = 0;
        std::vector<int> br;  // correction bits since the last emitted symbol
        for (int k = scan_.Ss; k <= scan_.Se; ++k) {
            if (absv[k] == 0) {
                ++r;
                continue;
            }
            // Sixteen zeros are sent as a unit only if a new coefficient follows; past eob the
            // zeros go into the end-of-band run instead. The correction bits gathered so far
            // belong to coefficients passed by this symbol, so they follow it.
            while (r > 15 && k <= eob) {
                emit_eobrun();
                out_->sym(1, tbl, 0xF0);
                r -= 16;
                for (int b : br) out_->put(uint32_t(b), 1);
                br.clear();
            }
            if (absv[k] > 1) {  // already non-zero: a correction bit
                br.push_back(absv[k] & 1);
                continue;
            }
            emit_eobrun();
            // A new coefficient has magnitude 1, so its size is 1 and one sign bit, 1 for
            // positive, is enough. The corrections for coefficients passed on the way come after
            // it.
            out_->sym(1, tbl, (r << 4) + 1);
            out_->put(c[kZigzag[k]] < 0 ? 0 : 1, 1);
            for (int b : br) out_->put(uint32_t(b), 1);
            br.clear();
            r = 0;
        }
        // A block without trailing zeros can still have correction bits left, and these need an
        // end-of-band run to carry them.
        if (r > 0 || !br.empty()) {
            ++eobrun_;
            pending_.insert(pending_.end(), br.begin(), br.end());
            if (eobrun_ == 0x7FFF || pending_.size() > 900) emit_eobrun();
        }
    }

    const ScanSpec& scan_;
    bool progressive_;
    BitOut* out_;
    int last_dc_[4] = {0, 0, 0, 0};
    int eobrun_ = 0;
    int eob_tbl_ = 0;
    std::vector<int> pending_;  // correction bits of the blocks in the end-of-band run
};

void put16(std::vector<uint8_t>* out, int v) {
    out->push_back(uint8_t(v >> 8));
    out->push_back(uint8_t(v));
}

void segment(std::vector<uint8_t>* out, int code, const std::vector<uint8_t>& payload) {
    out->push_back(0xFF);
    out->push_back(uint8_t(code));
    put16(out, int(payload.size()) + 2);
    out->insert(out->end(), payload.begin(), payload.end());
}

// Visits the scan's MCUs in order: an interleaved scan covers whole MCUs, a single-component
// scan the component's blocks.
template <typename F>
void for_each_mcu(const CoefImage& img, const ScanSpec& scan, F f) {
    std::vector<const int16_t*> blocks;
    std::vector<int> owner;
    if (scan.comps.size() == 1) {
        const CoefComponent& c = img.comps[size_t(scan.comps[0])];
        // Padding blocks that fill up the last MCU are left out here, since width_in_blocks and
        // height_in_blocks cover the image area alone.
        for (int by = 0; by < c.height_in_blocks; ++by) {
            for (int bx = 0; bx < c.width_in_blocks; ++bx) {
                blocks = {c.block(bx, by)};
                owner = {0};
                f(blocks, owner);
            }
        }
        return;
    }
    for (int my = 0; my < img.mcus_y(); ++my) {
        for (int mx = 0; mx < img.mcus_x(); ++mx) {
            blocks.clear();
            owner.clear();
            for (size_t k = 0; k < scan.comps.size(); ++k) {
                const CoefComponent& c = img.comps[size_t(scan.comps[k])];
                for (int y = 0; y < c.v; ++y) {
                    for (int x = 0; x < c.h; ++x) {
                        blocks.push_back(c.block(mx * c.h + x, my * c.v + y));
                        owner.push_back(int(k));
                    }
                }
            }
            f(blocks, owner);
        }
    }
}

}  // namespace

void optimal_table(const long* freq, uint8_t counts[16], std::vector<uint8_t>* vals) {
    const HuffEnc e = build_enc(freq);
    std::memcpy(counts, e.counts, 16);
    *vals = e.vals;
}

// Needs the image size, max_h, max_v and the sampling factors to be final. It also resets coefs to
// zeros, so coefficients have to be filled in afterwards.
void setup_geometry(CoefImage* img) {
    for (CoefComponent& c : img->comps) {
        // Rounds up to whole blocks: width 100 with max_h = 2 gives 115 / 16 = 7 for h = 1 and 215
        // / 16 = 13 for h = 2.
        c.width_in_blocks = (img->width * c.h + 8 * img->max_h - 1) / (8 * img->max_h);
        c.height_in_blocks = (img->height * c.v + 8 * img->max_v - 1) / (8 * img->max_v);
        c.stride_blocks = img->mcus_x() * c.h;
        c.rows_blocks = img->mcus_y() * c.v;
        c.coefs.assign(size_t(c.stride_blocks) * c.rows_blocks * 64, 0);
    }
}

// Walks the marker segments, collects tables and frame data, and returns once the first scan is
// decoded. Coefficients are stored still quantized and in natural order. On failure why gets the
// reason, and img may be partly filled.
bool parse_baseline(const std::vector<uint8_t>& d, CoefImage* img, std::string* why) {
    *img = CoefImage{};
    HuffDec dc[4], ac[4];
    size_t p = 2;
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) {
        *why = "no SOI";
        return false;
    }
    int restart_interval = 0;
    while (p + 4 <= d.size()) {
        if (d[p] != 0xFF) {
            *why = "expected a marker";
            return false;
        }
        const int code = d[p + 1];
        // The length covers its own two bytes, so the payload s has len - 2 bytes and the next
        // marker is at p + 2 + len.
        const size_t len = size_t(d[p + 2] << 8 | d[p + 3]);
        const uint8_t* s = &d[p + 4];
        if (code == 0xDB) {
            for (size_t q = 0; q < len - 2;) {
                const int t = s[q] & 15;
                if (s[q] >> 4) {
                    *why = "16-bit table";
                    return false;
                }
                for (int k = 0; k < 64; ++k) img->qt[t][kZigzag[k]] = s[q + 1 + k];
                img->qt_defined[t] = true;
                q += 65;
            }
        } else if (code == 0xC4) {
            for (size_t q = 0; q < len - 2;) {
                const int tc = s[q] >> 4, th = s[q] & 15;
                int n = 0;
                for (int k = 0; k < 16; ++k) n += s[q + 1 + k];
                // The symbols start after the class/id byte and the 16 counts; their number is the
                // sum of the counts.
                build_dec(tc ? &ac[th] : &dc[th], s + q + 1, s + q + 17, n);
                q += 17 + size_t(n);
            }
        } else if (code == 0xDD) {
            restart_interval = s[0] << 8 | s[1];
        } else if (code == 0xC0 || code == 0xC1) {
            img->height = s[1] << 8 | s[2];
            img->width = s[3] << 8 | s[4];
            const int nc = s[5];
            for (int c = 0; c < nc; ++c) {
                CoefComponent comp;
                comp.id = s[6 + 3 * c];
                comp.h = s[7 + 3 * c] >> 4;
                comp.v = s[7 + 3 * c] & 15;
                comp.tq = s[8 + 3 * c];
                img->max_h = std::max(img->max_h, comp.h);
                img->max_v = std::max(img->max_v, comp.v);
                img->comps.push_back(comp);
            }
            setup_geometry(img);
        } else if (code == 0xDA) {
            const int ns = s[0];
            if (ns != int(img->comps.size())) {
                *why = "not a single interleaved scan";
                return false;
            }
            std::vector<int> td(static_cast<size_t>(ns)), ta(static_cast<size_t>(ns));
            for (int k = 0; k < ns; ++k) {
                td[size_t(k)] = s[2 + 2 * k] >> 4;
                ta[size_t(k)] = s[2 + 2 * k] & 15;
            }
            BitIn in{d, p + 2 + len};
            int pred[4] = {0, 0, 0, 0};
            int mcu = 0;
            ScanSpec all;
            for (int k = 0; k < ns; ++k) all.comps.push_back(k);
            bool ok = true;
            for (int my = 0; my < img->mcus_y() && ok; ++my) {
                for (int mx = 0; mx < img->mcus_x() && ok; ++mx) {
                    // With an interval of 4 this happens before MCUs 4, 8 and so on, not before
                    // the first. Leftover padding bits are dropped, pos steps over the two marker
                    // bytes and DC prediction restarts.
                    if (restart_interval && mcu && mcu % restart_interval == 0) {
                        in.align();
                        in.pos += 2;  // RSTn
                        in.marker = false;
                        std::fill(pred, pred + 4, 0);
                    }
                    ++mcu;
                    for (int k = 0; k < ns && ok; ++k) {
                        CoefComponent& c = img->comps[size_t(k)];
                        for (int y = 0; y < c.v && ok; ++y) {
                            for (int x = 0; x < c.h && ok; ++x) {
                                int16_t* blk = c.block(mx * c.h + x, my * c.v + y);
                                int t = in.decode(dc[td[size_t(k)]]);
                                if (t < 0) {
                                    ok = false;
                                    break;
                                }
                                const int diff = t ? extend(in.bits(t), t) : 0;
                                pred[k] += diff;
                                blk[0] = int16_t(pred[k]);
                                // z is the zigzag position of the next coefficient. Size 0 means
                                // sixteen zeros with run 15 and otherwise the end of the block;
                                // positions passed over keep the zeros from setup_geometry.
                                for (int z = 1; z < 64;) {
                                    const int rs = in.decode(ac[ta[size_t(k)]]);
                                    if (rs < 0) {
                                        ok = false;
                                        break;
                                    }
                                    const int run = rs >> 4, size = rs & 15;
                                    if (size == 0) {
                                        if (run != 15) break;
                                        z += 16;
                                        continue;
                                    }
                                    z += run;
                                    if (z > 63) {
                                        ok = false;
                                        break;
                                    }
                                    blk[kZigzag[z]] = int16_t(extend(in.bits(size), size));
                                    ++z;
                                }
                            }
                        }
                    }
                }
            }
            if (!ok) {
                *why = "bad entropy data";
                return false;
            }
            return true;
        } else if (code == 0xC2 || code == 0xC9 || code == 0xCA) {
            *why = "not sequential Huffman";
            return false;
        }
        p += 2 + len;
    }
    *why = "no scan";
    return false;
}

// Writes SOI, the caller's extra markers, quantization tables and the frame header, then for each
// scan its own Huffman tables, header and data. Quantization values are written with 8 bits, so
// they need to be at most 255.
std::vector<uint8_t> write_jpeg(const CoefImage& img, const std::vector<ScanSpec>& scans,
                                const WriteOptions& opt) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    out.insert(out.end(), opt.extra_markers.begin(), opt.extra_markers.end());
    for (int t = 0; t < 4; ++t) {
        if (!img.qt_defined[t]) continue;
        std::vector<uint8_t> q = {uint8_t(t)};
        for (int k = 0; k < 64; ++k) q.push_back(uint8_t(img.qt[t][kZigzag[k]]));
        segment(&out, 0xDB, q);
    }
    std::vector<uint8_t> sof = {8,
                                uint8_t(img.height >> 8),
                                uint8_t(img.height),
                                uint8_t(img.width >> 8),
                                uint8_t(img.width),
                                uint8_t(img.comps.size())};
    for (const CoefComponent& c : img.comps) {
        sof.push_back(uint8_t(c.id));
        sof.push_back(uint8_t(c.h << 4 | c.v));
        sof.push_back(uint8_t(c.tq));
    }
    // Table numbers follow the scan position and reach 3 with four components, which SOF1 permits;
    // baseline SOF0 allows just 0 and 1.
    segment(&out, opt.progressive ? 0xC2 : 0xC1, sof);
    if (opt.restart_interval) {
        segment(&out, 0xDD, {uint8_t(opt.restart_interval >> 8), uint8_t(opt.restart_interval)});
    }

    for (const ScanSpec& scan : scans) {
        const bool dc_scan = opt.progressive && scan.Ss == 0;
        const size_t n = scan.comps.size();
        // Pass 1 gathers the symbol statistics of every table, pass 2 writes.
        long dc_freq[4][256] = {}, ac_freq[4][256] = {};
        HuffEnc dc_tbl[4], ac_tbl[4];
        std::vector<uint8_t> data;
        for (int pass = 0; pass < 2; ++pass) {
            BitOut bits{&data, pass == 0, {dc_freq, ac_freq}, {dc_tbl, ac_tbl}};
            BitOut* main = &bits;
            // Each pass gets a fresh writer, so the run count and DC predictions start from zero
            // both times and the two passes produce the same symbols.
            ScanWriter writer(scan, opt.progressive, main);
            int mcu = 0, rst = 0;
            for_each_mcu(
                img, scan,
                [&](const std::vector<const int16_t*>& blocks, const std::vector<int>& owner) {
                    if (opt.restart_interval && mcu && mcu % opt.restart_interval == 0) {
                        // The order matters: restart sends the pending run, flush pads the last
                        // byte with ones, and then the marker follows on a byte boundary. Marker
                        // codes cycle from 0xD0 to 0xD7.
                        writer.restart();
                        main->flush();
                        if (pass == 1) {
                            data.push_back(0xFF);
                            data.push_back(uint8_t(0xD0 + (rst++ & 7)));
                        }
                    }
                    ++mcu;
                    writer.mcu(blocks, owner);
                });
            writer.finish();
            main->flush();
            if (pass == 0) {
                for (size_t k = 0; k < n; ++k) {
                    // A progressive DC refinement scan sends raw bits and so needs no table at
                    // all; a DC first scan needs no AC table, and an AC scan no DC table.
                    if (!opt.progressive || (dc_scan && scan.Ah == 0)) {
                        dc_tbl[k] = build_enc(dc_freq[k]);
                    }
                    if (!opt.progressive || !dc_scan) ac_tbl[k] = build_enc(ac_freq[k]);
                }
                data.clear();
            }
        }
        // Tables, then the scan header and data.
        for (size_t k = 0; k < n; ++k) {
            auto put_table = [&](int cls, const HuffEnc& e) {
                std::vector<uint8_t> t = {uint8_t(cls << 4 | int(k))};
                t.insert(t.end(), e.counts, e.counts + 16);
                t.insert(t.end(), e.vals.begin(), e.vals.end());
                segment(&out, 0xC4, t);
            };
            if (!opt.progressive || (dc_scan && scan.Ah == 0)) put_table(0, dc_tbl[k]);
            if (!opt.progressive || !dc_scan) put_table(1, ac_tbl[k]);
        }
        std::vector<uint8_t> sos = {uint8_t(n)};
        for (size_t k = 0; k < n; ++k) {
            sos.push_back(uint8_t(img.comps[size_t(scan.comps[k])].id));
            sos.push_back(uint8_t(k << 4 | k));
        }
        sos.push_back(uint8_t(scan.Ss));
        sos.push_back(uint8_t(scan.Se));
        sos.push_back(uint8_t(scan.Ah << 4 | scan.Al));
        segment(&out, 0xDA, sos);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

std::vector<ScanSpec> sequential_script(int ncomps) {
    ScanSpec s;
    for (int c = 0; c < ncomps; ++c) s.comps.push_back(c);
    return {s};
}

// Sends DC for the components together and then AC in the bands 1-5, 6-20 and 21-63, which cover
// the 63 AC positions once per component. The AC scans are split by component because a
// progressive AC scan may hold just one.
std::vector<ScanSpec> spectral_script(int ncomps) {
    std::vector<ScanSpec> v;
    ScanSpec dc;
    for (int c = 0; c < ncomps; ++c) dc.comps.push_back(c);
    dc.Se = 0;
    v.push_back(dc);
    for (int c = 0; c < ncomps; ++c) {
        v.push_back({{c}, 1, 5, 0, 0});
        v.push_back({{c}, 6, 20, 0, 0});
        v.push_back({{c}, 21, 63, 0, 0});
    }
    return v;
}

// Sends the coefficients with rising precision. Component 0's AC starts with Al = 2 and is refined
// to 1 and then 0; DC and the other components start with Al = 1. A refinement scan's Ah equals
// the Al of the scan it builds on, and a band must have been sent before it is refined, so the
// order can't be changed freely.
std::vector<ScanSpec> successive_script(int ncomps) {
    std::vector<ScanSpec> v;
    ScanSpec dc;
    for (int c = 0; c < ncomps; ++c) dc.comps.push_back(c);
    dc.Se = 0;
    dc.Al = 1;
    v.push_back(dc);
    v.push_back({{0}, 1, 5, 0, 2});
    for (int c = ncomps - 1; c >= 1; --c) v.push_back({{c}, 1, 63, 0, 1});
    v.push_back({{0}, 6, 63, 0, 2});
    v.push_back({{0}, 1, 63, 2, 1});
    dc.Ah = 1;
    dc.Al = 0;
    v.push_back(dc);
    for (int c = ncomps - 1; c >= 1; --c) v.push_back({{c}, 1, 63, 1, 0});
    v.push_back({{0}, 1, 63, 1, 0});
    return v;
}

// Sampling is set to 1x1, which can change the block grid. The overlap of the two grids is copied,
// after setup_geometry has cleared the coefficients, and blocks outside the source stay zero.
CoefImage first_component_only(const CoefImage& img) {
    CoefImage g = img;
    g.comps.resize(1);
    g.comps[0].h = g.comps[0].v = 1;
    g.max_h = g.max_v = 1;
    const CoefComponent& src = img.comps[0];
    setup_geometry(&g);
    for (int by = 0; by < g.comps[0].rows_blocks && by < src.rows_blocks; ++by) {
        for (int bx = 0; bx < g.comps[0].stride_blocks && bx < src.stride_blocks; ++bx) {
            std::memcpy(g.comps[0].block(bx, by), src.block(bx, by), 64 * sizeof(int16_t));
        }
    }
    return g;
}

// Runs a forward DCT and quantization over component planes. planes[c] must have the sampled size
// computed below as pw by ph, and samp one entry per plane. Component 0 uses quantization table 0
// and the others table 1.
CoefImage encode_planes(const std::vector<std::vector<uint8_t>>& planes,
                        const std::vector<std::pair<int, int>>& samp, int width, int height,
                        int quality) {
    static const int kLuma[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                  58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                  22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                  77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                  103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
    static const int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    // quality must be at least 1, as it is a divisor here. 25 gives 200, 50 gives 100, 75 gives 50
    // and 100 gives 0.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    CoefImage img;
    img.width = width;
    img.height = height;
    for (size_t c = 0; c < planes.size(); ++c) {
        CoefComponent comp;
        comp.id = int(c) + 1;
        comp.h = samp[c].first;
        comp.v = samp[c].second;
        comp.tq = c ? 1 : 0;
        img.max_h = std::max(img.max_h, comp.h);
        img.max_v = std::max(img.max_v, comp.v);
        img.comps.push_back(comp);
    }
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 64; ++i) {
            // Percent scaling with rounding: 16 at scale 50 is 850 / 100 = 8. The clamp keeps
            // scale 0 from producing a zero divisor and large values within a byte.
            const int v = ((t ? kChroma : kLuma)[i] * scale + 50) / 100;
            img.qt[t][i] = uint16_t(std::clamp(v, 1, 255));
        }
        img.qt_defined[t] = true;
    }
    setup_geometry(&img);
    // Row k is the cosine of frequency k, scaled so that the rows are orthonormal; the 2-D
    // transform is then two passes, rows and columns, with the same table.
    double basis[8][8];
    for (int k = 0; k < 8; ++k) {
        for (int n = 0; n < 8; ++n) {
            basis[k][n] = (k ? 1.0 : M_SQRT1_2) * std::cos((2 * n + 1) * k * M_PI / 16) / 2;
        }
    }
    for (size_t c = 0; c < planes.size(); ++c) {
        CoefComponent& comp = img.comps[c];
        const int pw = (width * comp.h + img.max_h - 1) / img.max_h;
        const int ph = (height * comp.v + img.max_v - 1) / img.max_v;
        for (int by = 0; by < comp.rows_blocks; ++by) {
            for (int bx = 0; bx < comp.stride_blocks; ++bx) {
                double px[64], tmp[64];
                for (int y = 0; y < 8; ++y) {  // edges replicated
                    // The clamp also fills whole padding blocks from the last row and column.
                    const int sy = std::min(by * 8 + y, ph - 1);
                    for (int x = 0; x < 8; ++x) {
                        const int sx = std::min(bx * 8 + x, pw - 1);
                        px[8 * y + x] = double(planes[c][size_t(sy) * pw + sx]) - 128;
                    }
                }
                for (int y = 0; y < 8; ++y) {
                    for (int v = 0; v < 8; ++v) {
                        double sum = 0;
                        for (int x = 0; x < 8; ++x) sum += px[8 * y + x] * basis[v][x];
                        tmp[8 * y + v] = sum;
                    }
                }
                int16_t* blk = comp.block(bx, by);
                for (int u = 0; u < 8; ++u) {
                    for (int v = 0; v < 8; ++v) {
                        double sum = 0;
                        for (int y = 0; y < 8; ++y) sum += tmp[8 * y + v] * basis[u][y];
                        // u is the vertical and v the horizontal frequency. A flat block of 136 is
                        // 8 after the level shift, its DC sum is 64, and a divisor of 16 stores 4.
                        blk[8 * u + v] = int16_t(std::lround(sum / img.qt[comp.tq][8 * u + v]));
                    }
                }
            }
        }
    }
    return img;
}

}  // namespace jpeg_test
