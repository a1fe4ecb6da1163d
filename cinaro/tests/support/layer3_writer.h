// A writer of Layer III frames with chosen side information, scale factors and spectral values,
// coded with the standard's Huffman tables, for the decoder's tests and the fuzzer's seeds. Each
// frame's main data begins main_data_begin bytes back in the main data of earlier frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "audio_header.h"
#include "layer3_huffman.h"
#include "tests/support/layer1_writer.h"

namespace audio_test {

// Long band starts of ISO/IEC 11172-3 Table 3-B.8 and ISO/IEC 13818-3 Table B.2, by
// [version][sampling index]; line 576 ends the last.
inline constexpr int kLayer3LongBands[2][3][23] = {
    {{0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
      74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
      72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
      82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576}},
    {{0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0,   6,   12,  18,  24,  30,  36,  44,  54,  66,  80, 96,
      116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576}}};

// One granule of one channel. Values is[] are in bitstream order; lines from
// 2 x big_values + 4 x count1 on must be 0, count1 lines -1..1.
struct Layer3Granule {
    int block_type = 0;  // 0..3; window switching when not 0
    int mixed = 0;
    int global_gain = 160;
    int scalefac_compress = 0;  // 4 bits MPEG-1, 9 bits lower rates
    int scalefac_scale = 0;
    int preflag = 0;  // MPEG-1 only
    int count1table_select = 0;
    int table_select[3] = {1, 1, 1};
    int region0_count = 7, region1_count = 7;  // long blocks without window switching
    int subblock_gain[3] = {};
    int big_values = 0;
    int count1 = 0;  // quadruples
    int l[22] = {};
    int s[3][13] = {};
    int is[576] = {};
};

struct Layer3Frame {
    int version = 0;  // 0 MPEG-1, 1 lower sampling frequencies
    int sampling_index = 0;
    int bitrate_index = 14;
    int mode = 0;  // 3 single channel
    int mode_extension = 0;
    int main_data_begin = 0;
    int scfsi[2][4] = {};
    Layer3Granule gr[2][2];  // [granule][channel]; the lower rates use granule 0
    int channels() const { return mode == 3 ? 1 : 2; }
    int granules() const { return version == 0 ? 2 : 1; }
};

// Lower rates: the four slen values and the partition row of a channel's scalefac_compress.
inline void layer3_lower_slen(int sfc, bool intensity_channel, int slen[4], int* row) {
    if (intensity_channel) {
        const int isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36, slen[1] = isc % 36 / 6, slen[2] = isc % 6, slen[3] = 0, *row = 3;
        } else if (isc < 244) {
            const int v = isc - 180;
            slen[0] = v / 16, slen[1] = v % 16 / 4, slen[2] = v % 4, slen[3] = 0, *row = 4;
        } else {
            const int v = isc - 244;
            slen[0] = v / 3, slen[1] = v % 3, slen[2] = 0, slen[3] = 0, *row = 5;
        }
    } else if (sfc < 400) {
        slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = sfc % 16 >> 2;
        slen[3] = sfc % 4, *row = 0;
    } else if (sfc < 500) {
        const int v = sfc - 400;
        slen[0] = (v >> 2) / 5, slen[1] = (v >> 2) % 5, slen[2] = v % 4, slen[3] = 0, *row = 1;
    } else {
        const int v = sfc - 500;
        slen[0] = v / 3, slen[1] = v % 3, slen[2] = 0, slen[3] = 0, *row = 2;
    }
}

// ISO/IEC 13818-3 Table 3: scale factors per partition, [row][long, short, mixed][partition].
inline constexpr int kLayer3Partitions[6][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                                   {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
                                                   {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
                                                   {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
                                                   {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
                                                   {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
inline constexpr int kLayer3Slen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                           {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
inline constexpr int kLayer3Linbits[34] = {0, 0, 0, 0, 0, 0,  0,  0, 0, 0, 0, 0, 0, 0,  0,  0, 1,
                                           2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};

// The largest magnitude table t codes (with its escape bits).
inline int layer3_table_max(int t) {
    static constexpr int kSide[17] = {0, 1, 2, 2, 0, 3, 3, 5, 5, 5, 7, 7, 7, 15, 0, 15, 15};
    if (t >= 16) return 15 + (1 << kLayer3Linbits[t]) - 1;
    return kSide[t];
}

class Layer3Writer {
  public:
    Layer3Writer() {
        for (const auto& c : cinaro::layer3::kHuffmanCodes) codes_[c.table][c.value] = c;
    }

    // Appends frame f (its main data placed main_data_begin bytes back, which must not reach
    // into the previous frame's main data); false when the main data does not fit the frame.
    bool add(const Layer3Frame& f) {
        BitWriter main;
        int lengths[2][2] = {};
        for (int gr = 0; gr < f.granules(); ++gr) {
            for (int ch = 0; ch < f.channels(); ++ch) {
                const size_t start = main.bits();
                scalefactors(f, gr, ch, main);
                huffman(f, f.gr[gr][ch], main);
                lengths[gr][ch] = int(main.bits() - start);
                if (lengths[gr][ch] > 4095) return false;
            }
        }
        const int rate = kMpegAudioFrequencies[f.version][f.sampling_index];
        const int size = mpeg_audio_frame_length(
            f.version, 3, kMpegAudioBitrates[f.version][2][f.bitrate_index], rate, 0);
        const int side =
            f.version == 0 ? (f.channels() == 2 ? 32 : 17) : (f.channels() == 2 ? 17 : 9);
        const int slots = size - 4 - side;
        // The main data area: every frame's slots one after the other.
        const size_t own = area_.size();
        const size_t begin = own - size_t(f.main_data_begin);
        if (begin < used_) return false;
        area_.resize(own + size_t(slots), 0);
        const Bytes& data = main.bytes();
        if (begin + data.size() > area_.size()) return false;
        std::copy(data.begin(), data.end(), area_.begin() + long(begin));
        used_ = begin + data.size();
        frames_.push_back(
            {f, {lengths[0][0], lengths[0][1], lengths[1][0], lengths[1][1]}, own, size_t(slots)});
        return true;
    }

    // The bytes of earlier frames' slots after their main data: how far back the next frame's
    // main data may begin.
    int room() const { return int(area_.size() - used_); }

    // The stream of every frame added.
    Bytes bytes() const {
        Bytes out;
        for (const auto& e : frames_) {
            const Bytes main(area_.begin() + long(e.slot), area_.begin() + long(e.slot + e.slots));
            const Bytes b = raw_frame(e.frame, e.lengths, main);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    // One frame of any field values: header, side information with the part2_3_lengths given
    // ([granule x 2 + channel]) and main, cut or padded with zeros to the frame's size.
    static Bytes raw_frame(const Layer3Frame& f, const int* lengths, const Bytes& main) {
        BitWriter w;
        w.put(0xFFF, 12);
        w.put(f.version == 0 ? 1 : 0, 1);
        w.put(1, 2);  // Layer III
        w.put(1, 1);  // no CRC
        w.put(uint32_t(f.bitrate_index), 4);
        w.put(uint32_t(f.sampling_index), 2);
        w.put(0, 2);
        w.put(uint32_t(f.mode), 2);
        w.put(uint32_t(f.mode_extension), 2);
        w.put(0, 4);
        side_info(f, lengths, w);
        Bytes b = w.bytes();
        const int rate = kMpegAudioFrequencies[f.version][f.sampling_index];
        const size_t size = size_t(mpeg_audio_frame_length(
            f.version, 3, kMpegAudioBitrates[f.version][2][f.bitrate_index], rate, 0));
        b.insert(b.end(), main.begin(),
                 main.begin() + long(std::min(main.size(), size - b.size())));
        b.resize(size, 0);
        return b;
    }

  private:
    struct Entry {
        Layer3Frame frame;
        int lengths[4];
        size_t slot, slots;
    };

    static void side_info(const Layer3Frame& f, const int* lengths, BitWriter& w) {
        const int channels = f.channels();
        if (f.version == 0) {
            w.put(uint32_t(f.main_data_begin), 9);
            w.put(0, channels == 2 ? 3 : 5);
            for (int ch = 0; ch < channels; ++ch) {
                for (int g = 0; g < 4; ++g) w.put(uint32_t(f.scfsi[ch][g]), 1);
            }
        } else {
            w.put(uint32_t(f.main_data_begin), 8);
            w.put(0, channels == 2 ? 2 : 1);
        }
        for (int gr = 0; gr < f.granules(); ++gr) {
            for (int ch = 0; ch < channels; ++ch) {
                const Layer3Granule& g = f.gr[gr][ch];
                w.put(uint32_t(lengths[2 * gr + ch]), 12);
                w.put(uint32_t(g.big_values), 9);
                w.put(uint32_t(g.global_gain), 8);
                w.put(uint32_t(g.scalefac_compress), f.version == 0 ? 4 : 9);
                if (g.block_type != 0) {
                    w.put(1, 1);
                    w.put(uint32_t(g.block_type), 2);
                    w.put(uint32_t(g.mixed), 1);
                    w.put(uint32_t(g.table_select[0]), 5);
                    w.put(uint32_t(g.table_select[1]), 5);
                    for (int v : g.subblock_gain) w.put(uint32_t(v), 3);
                } else {
                    w.put(0, 1);
                    for (int v : g.table_select) w.put(uint32_t(v), 5);
                    w.put(uint32_t(g.region0_count), 4);
                    w.put(uint32_t(g.region1_count), 3);
                }
                if (f.version == 0) w.put(uint32_t(g.preflag), 1);
                w.put(uint32_t(g.scalefac_scale), 1);
                w.put(uint32_t(g.count1table_select), 1);
            }
        }
    }

    static void scalefactors(const Layer3Frame& f, int gr, int ch, BitWriter& w) {
        const Layer3Granule& g = f.gr[gr][ch];
        const bool is_short = g.block_type == 2;
        if (f.version == 0) {
            const int slen1 = kLayer3Slen[0][g.scalefac_compress];
            const int slen2 = kLayer3Slen[1][g.scalefac_compress];
            if (is_short) {
                int band = 0;
                if (g.mixed) {
                    for (; band < 8; ++band) w.put(uint32_t(g.l[band]), slen1);
                    band = 3;
                }
                for (; band < 12; ++band) {
                    for (int win = 0; win < 3; ++win)
                        w.put(uint32_t(g.s[win][band]), band < 6 ? slen1 : slen2);
                }
            } else {
                static constexpr int kGroup[5] = {0, 6, 11, 16, 21};
                for (int k = 0; k < 4; ++k) {
                    if (gr == 1 && f.scfsi[ch][k]) continue;
                    for (int band = kGroup[k]; band < kGroup[k + 1]; ++band)
                        w.put(uint32_t(g.l[band]), k < 2 ? slen1 : slen2);
                }
            }
            return;
        }
        int slen[4], row;
        layer3_lower_slen(g.scalefac_compress, ch == 1 && f.mode == 1 && (f.mode_extension & 1),
                          slen, &row);
        std::vector<int> values;
        if (is_short) {
            int band = 0;
            if (g.mixed) {
                for (; band < 6; ++band) values.push_back(g.l[band]);
                band = 3;
            }
            for (; band < 12; ++band) {
                for (int win = 0; win < 3; ++win) values.push_back(g.s[win][band]);
            }
        } else {
            values.assign(g.l, g.l + 21);
        }
        const int type = is_short ? (g.mixed ? 2 : 1) : 0;
        size_t at = 0;
        for (int p = 0; p < 4; ++p) {
            for (int k = 0; k < kLayer3Partitions[row][type][p]; ++k, ++at)
                w.put(uint32_t(values[at]), slen[p]);
        }
    }

    void huffman(const Layer3Frame& f, const Layer3Granule& g, BitWriter& w) const {
        const int* bands = kLayer3LongBands[f.version][f.sampling_index];
        int region1 = 36, region2 = 576;
        if (g.block_type == 0) {
            region1 = bands[std::min(g.region0_count + 1, 22)];
            region2 = bands[std::min(g.region0_count + g.region1_count + 2, 22)];
        }
        for (int i = 0; i < 2 * g.big_values; i += 2) {
            const int t = g.table_select[i < region1 ? 0 : i < region2 ? 1 : 2];
            if (t == 0) continue;
            const int linbits = kLayer3Linbits[t];
            const int code_table = t > 16 && t < 24 ? 16 : t > 24 && t < 32 ? 24 : t;
            const int x = std::abs(g.is[i]), y = std::abs(g.is[i + 1]);
            const int cx = linbits ? std::min(x, 15) : x, cy = linbits ? std::min(y, 15) : y;
            const auto& c = codes_.at(code_table).at(cx << 4 | cy);
            w.put(c.code, c.length);
            if (linbits && cx == 15) w.put(uint32_t(x - 15), linbits);
            if (x) w.put(g.is[i] < 0, 1);
            if (linbits && cy == 15) w.put(uint32_t(y - 15), linbits);
            if (y) w.put(g.is[i + 1] < 0, 1);
        }
        for (int q = 0; q < g.count1; ++q) {
            const int* v = g.is + 2 * g.big_values + 4 * q;
            int flags = 0;
            for (int k = 0; k < 4; ++k) flags |= (v[k] != 0) << (3 - k);
            const auto& c = codes_.at(32 + g.count1table_select).at(flags);
            w.put(c.code, c.length);
            for (int k = 0; k < 4; ++k) {
                if (v[k]) w.put(v[k] < 0, 1);
            }
        }
    }

    std::map<int, std::map<int, cinaro::layer3::HuffmanCode>> codes_;
    Bytes area_;       // main data of every frame's slots
    size_t used_ = 0;  // end of the last frame's main data in area_
    std::vector<Entry> frames_;
};

// Frames of the test-side writer: what the encoder never writes (intensity stereo, mixed
// blocks, count1 table B, 13 linbits, illegal intensity positions, chosen reservoir offsets).
struct WriterCase {
    const char* name;
    int version, sampling_index, mode, mode_extension;
    int block_type, mixed;
    int count1table;
    bool big_values;  // tables 23 and 31 with magnitudes up to 8206
    bool zero_right;  // an all-zero right channel
    int back;         // main_data_begin asked for
};

// Random moderate values in table t's range, now and then one up to its largest magnitude.
inline int random_value(suite::test::Rng& rng, int t) {
    const int most = layer3_table_max(t);
    const int v =
        rng.range(0, 9) == 0 ? int(rng.range(0, most)) : int(rng.range(0, std::min(most, 3)));
    return rng.range(0, 1) ? -v : v;
}

inline void random_granule(suite::test::Rng& rng, const WriterCase& c, const Layer3Frame& f, int ch,
                           int cap, Layer3Granule& g) {
    g = Layer3Granule{};
    g.block_type = c.block_type;
    g.mixed = c.mixed;
    g.global_gain = c.big_values ? int(rng.range(95, 105)) : int(rng.range(150, 180));
    const bool intensity_channel = ch == 1 && c.mode == 1 && (c.mode_extension & 1);
    if (c.version == 0) {
        // Intensity positions 0..7 on the right channel (slen1 of at most 3 bits); libmpg123
        // leaves band 0 out when an all-zero right channel carries no bits at all, so that one
        // gets scale-factor bits.
        g.scalefac_compress =
            int(rng.range(intensity_channel && c.zero_right ? 5 : 0, intensity_channel ? 13 : 15));
        g.preflag = intensity_channel ? 0 : int(rng.range(0, 1));
    } else if (intensity_channel) {
        // Partitions of one to three bits: libmpg123 differs from the standard on positions of
        // slen 0 (illegal there) and above 7. isc = 36 slen0 + 6 slen1 + slen2.
        const int isc = 36 * int(rng.range(1, 3)) + 6 * int(rng.range(1, 3)) + int(rng.range(1, 3));
        g.scalefac_compress = 2 * isc + int(rng.range(0, 1));
    } else {
        g.scalefac_compress = int(rng.range(0, 511));
    }
    g.scalefac_scale = int(rng.range(0, 1));
    g.count1table_select = c.count1table;
    for (int& v : g.subblock_gain) v = int(rng.range(0, 3));
    static constexpr int kTables[] = {1,  2,  3,  5,  6,  7,  8,  9,  10,
                                      11, 12, 13, 15, 16, 17, 20, 24, 26};
    for (int& t : g.table_select) t = kTables[rng.range(0, std::size(kTables) - 1)];
    if (c.big_values) g.table_select[rng.range(0, 1)] = rng.range(0, 1) ? 23 : 31;
    g.region0_count = int(rng.range(0, 12));
    g.region1_count = int(rng.range(0, 7));
    // Scale factors within their slen.
    int lens_long[22], lens_short[13];
    if (c.version == 0) {
        const int s1 = kLayer3Slen[0][g.scalefac_compress];
        const int s2 = kLayer3Slen[1][g.scalefac_compress];
        for (int b = 0; b < 22; ++b) lens_long[b] = b < 11 ? s1 : s2;
        for (int b = 0; b < 13; ++b) lens_short[b] = b < 6 ? s1 : s2;
    } else {
        int slen[4], row;
        layer3_lower_slen(g.scalefac_compress, intensity_channel, slen, &row);
        const int type = c.block_type == 2 ? (c.mixed ? 2 : 1) : 0;
        std::vector<int> per_value;
        for (int p = 0; p < 4; ++p) {
            for (int k = 0; k < kLayer3Partitions[row][type][p]; ++k) per_value.push_back(slen[p]);
        }
        std::fill(lens_long, lens_long + 22, 0);
        std::fill(lens_short, lens_short + 13, 0);
        size_t at = 0;
        if (type == 0) {
            for (int b = 0; b < 21; ++b) lens_long[b] = per_value[at++];
        } else {
            int b = 0;
            if (type == 2) {
                for (; b < 6; ++b) lens_long[b] = per_value[at++];
                b = 3;
            }
            // The three windows of a band share one partition here.
            for (; b < 12; ++b, at += 3) lens_short[b] = per_value[at];
        }
    }
    // Lower-rate intensity positions: libmpg123 takes 7 as the illegal one where the standard
    // takes the largest value of the slen; the positions drawn avoid the two where they differ.
    const bool lower_positions = intensity_channel && c.version == 1;
    const auto draw = [&](int len) {
        const int most = (1 << len) - 1;
        if (most == 0) return 0;  // a band without scale factor bits
        for (;;) {
            const int v = int(rng.range(0, most));
            if (!lower_positions || most == 7 || (v != 7 && v != most)) return v;
        }
    };
    for (int b = 0; b < 21; ++b) g.l[b] = draw(lens_long[b]);
    for (int w = 0; w < 3; ++w) {
        for (int b = 0; b < 12; ++b) g.s[w][b] = draw(lens_short[b]);
    }
    if (ch == 1 && c.zero_right) return;
    const int bands_end = ch == 1 && intensity_channel ? cap / 3 : cap;
    g.big_values = int(rng.range(std::min(10, bands_end), std::max(10, bands_end)));
    g.count1 = int(rng.range(0, std::min(30, (576 - 2 * g.big_values) / 4)));
    const int* bands = kLayer3LongBands[f.version][f.sampling_index];
    int region1 = 36, region2 = 576;
    if (g.block_type == 0) {
        region1 = bands[std::min(g.region0_count + 1, 22)];
        region2 = bands[std::min(g.region0_count + g.region1_count + 2, 22)];
    }
    for (int i = 0; i < 2 * g.big_values; ++i)
        g.is[i] = random_value(rng, g.table_select[i < region1 ? 0 : i < region2 ? 1 : 2]);
    for (int i = 0; i < 4 * g.count1; ++i) g.is[2 * g.big_values + i] = int(rng.range(-1, 1));
}

inline Bytes writer_stream(const WriterCase& c, int frames) {
    suite::test::Rng rng(uint64_t(31 + c.version * 7 + c.block_type * 3 + c.mode_extension));
    Layer3Writer writer;
    for (int n = 0; n < frames; ++n) {
        Layer3Frame f;
        f.version = c.version;
        f.sampling_index = c.sampling_index;
        f.mode = c.mode;
        f.mode_extension = c.mode_extension;
        for (int cap = 140;; cap /= 2) {
            for (int gr = 0; gr < f.granules(); ++gr) {
                for (int ch = 0; ch < f.channels(); ++ch)
                    random_granule(rng, c, f, ch, cap, f.gr[gr][ch]);
            }
            if (c.version == 0 && c.block_type != 2) {
                for (auto& row : f.scfsi) {
                    for (int& v : row) v = int(rng.range(0, 1));
                }
                if (c.zero_right) std::fill(f.scfsi[1], f.scfsi[1] + 4, 0);
            }
            f.main_data_begin = std::min({c.back, writer.room(), c.version == 0 ? 511 : 255});
            if (writer.add(f)) break;
        }
    }
    return writer.bytes();
}

}  // namespace audio_test
