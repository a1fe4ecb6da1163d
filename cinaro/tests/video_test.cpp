// Decoding of intra pictures against the test writer's own reconstruction, the bit buffer and
// start-code search, headers, the picture ring and the decoder's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tests/support/video_harness.h"
#include "tests/support/video_writer.h"

namespace {

using video_test::Bytes;
using video_test::IntraOptions;
using video_test::Picture;
using video_test::Player;
using video_test::VideoWriter;

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(sum, 1e-9));
}

struct StreamCase {
    const char* name;
    int width, height;
    IntraOptions options;
    bool loaded_matrix;
    int pictures;
};

// Every picture is shown in order, within one step of the reference transform; DC-only
// pictures exactly.
TEST(VideoDecodeTest, IntraPicturesMatchTheWritersReconstruction) {
    uint8_t flat[64];
    for (int i = 0; i < 64; ++i) flat[i] = static_cast<uint8_t>(6 + i % 5);
    const StreamCase cases[] = {
        {"default matrix", 64, 48, IntraOptions(), false, 3},
        {"loaded matrix, long escapes", 48, 32, IntraOptions().with_quant(1), true, 2},
        {"escapes", 64, 32, IntraOptions().with_quant(2).with_escapes(3), false, 2},
        {"quantiser changes and stuffing", 80, 48,
         IntraOptions().with_quant(6).with_quant_changes(4).with_stuffing(3), false, 2},
        {"slices mid-row and past column 33", 720, 32,
         IntraOptions().with_slices({0, 5, 40, 45, 46, 80}), false, 2},
        {"one slice over every row", 48, 48, IntraOptions().with_slices({0}), false, 2},
        {"dc only", 64, 48, IntraOptions().with_dc_only(), false, 2},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        VideoWriter w;
        w.sequence(c.width, c.height, 3, c.loaded_matrix ? flat : nullptr);
        w.group(0);
        std::vector<Picture> expected;
        std::vector<Picture> sources;
        for (int p = 0; p < c.pictures; ++p) {
            sources.push_back(video_test::test_picture(c.width, c.height, p));
            expected.push_back(w.intra_picture(sources.back(), c.options));
        }
        w.sequence_end();
        Player player(w.bytes());
        ASSERT_TRUE(player.display());
        player.decode_all();
        ASSERT_EQ(player.shown.frames.size(), expected.size());
        for (size_t p = 0; p < expected.size(); ++p) {
            const auto want = video_test::yv12(expected[p]);
            const int diff = max_difference(player.shown.frames[p], want);
            EXPECT_LE(diff, c.options.dc_only ? 0 : 1) << "picture " << p;
            if (c.options.quant == 4 && !c.options.dc_only) {
                EXPECT_GE(psnr(player.shown.frames[p], video_test::yv12(sources[p])), 30.0);
            }
        }
    }
}

// The frame record carries the picture size; the buffer is padded to macroblocks.
TEST(VideoDecodeTest, FrameSizesAndPadding) {
    struct Case {
        int w, h, pw, ph;
    } cases[] = {{352, 240, 352, 240}, {350, 238, 352, 240}, {17, 1, 32, 16}};
    for (const Case& c : cases) {
        VideoWriter w;
        w.sequence(c.w, c.h);
        w.intra_picture(video_test::test_picture(c.pw, c.ph, 1), IntraOptions().with_dc_only());
        Player player(w.bytes());
        ASSERT_TRUE(player.display());
        player.decode_all();
        ASSERT_EQ(player.shown.frames.size(), 1u);
        const CINARO_Frame& f = player.shown.last;
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        EXPECT_EQ(f.buffer_width, c.pw);
        EXPECT_EQ(f.buffer_height, c.ph);
        EXPECT_EQ(player.shown.frames[0].size(), size_t(c.pw * c.ph * 3 / 2));
        MPEG_VideoInfo info;
        EXPECT_TRUE(player.video->GetVideoInfo(&info));
        EXPECT_EQ(info.width, c.w);
        EXPECT_EQ(info.height, c.h);
    }
}

// A new sequence after a sequence end; matrices return to their defaults; a length that is
// not a multiple of 4 still decodes its last picture whole.
TEST(VideoDecodeTest, SequencesMatricesAndTheEndOfTheInput) {
    uint8_t flat[64];
    for (int i = 0; i < 64; ++i) flat[i] = 9;
    VideoWriter w;
    w.sequence(32, 32, 3, flat);
    std::vector<Picture> expected;
    expected.push_back(w.intra_picture(video_test::test_picture(32, 32, 0)));
    w.sequence_end();
    w.sequence(32, 32);  // default matrix again
    expected.push_back(w.intra_picture(video_test::test_picture(32, 32, 1)));
    expected.push_back(w.intra_picture(video_test::test_picture(32, 32, 2)));
    Bytes bytes = w.bytes();  // no end code
    for (int extra = 0; extra < 4; ++extra) {
        Bytes b = bytes;
        if (b.size() % 4 == 0) b.push_back(0);
        while (b.size() % 4 != 3) b.push_back(0);
        b.resize(b.size() + size_t(extra % 2 * 4));
        SCOPED_TRACE(b.size());
        Player player(b);
        ASSERT_TRUE(player.display());
        player.decode_all();
        ASSERT_EQ(player.shown.frames.size(), expected.size());
        for (size_t p = 0; p < expected.size(); ++p) {
            EXPECT_LE(max_difference(player.shown.frames[p], video_test::yv12(expected[p])), 1);
        }
    }
}

// The input can end while a step still has more than 100 macroblocks of the last picture to
// decode: the words left are decoded, and the last picture is shown whole.
TEST(VideoDecodeTest, TheLastPictureIsWhole) {
    VideoWriter w;
    w.sequence(320, 160);
    std::vector<Picture> expected;
    for (int p = 0; p < 2; ++p) {
        expected.push_back(
            w.intra_picture(video_test::test_picture(320, 160, p), IntraOptions().with_dc_only()));
    }
    Bytes b = w.bytes();
    while (b.size() % 4 != 2) b.push_back(0);
    Player player(b);
    ASSERT_TRUE(player.display());
    player.decode_all();
    ASSERT_EQ(player.shown.frames.size(), 2u);
    EXPECT_EQ(player.shown.frames[1], video_test::yv12(expected[1]));
}

// User data and extension codes between pictures, where no header consumes them, are passed
// over once.
TEST(VideoDecodeTest, StrayUserDataBetweenPictures) {
    VideoWriter w;
    w.sequence(16, 16);
    std::vector<Picture> expected;
    for (int p = 0; p < 2; ++p) {
        expected.push_back(
            w.intra_picture(video_test::test_picture(16, 16, p), IntraOptions().with_dc_only()));
        w.raw({0, 0, 1, 0xB2, 'u', 's', 'e', 'r', 0, 0, 1, 0xB5, 'e', 'x', 't'});
    }
    w.sequence_end();
    Player player(w.bytes());
    ASSERT_TRUE(player.display());
    player.decode_all();
    ASSERT_EQ(player.shown.frames.size(), 2u);
    EXPECT_EQ(player.shown.frames[1], video_test::yv12(expected[1]));
}

// Pictures larger than the ring (a later sequence header) are dropped, not written outside;
// P, B and D pictures are dropped and timed, the D picture after its message.
TEST(VideoDecodeTest, PicturesThatAreDropped) {
    VideoWriter w;
    w.sequence(32, 32);
    w.group(0, false);
    w.other_picture(2);  // P: no reference yet
    const Picture first = w.intra_picture(video_test::test_picture(32, 32, 0));
    w.other_picture(3);  // B: open group, no past reference yet
    w.other_picture(4);  // D
    w.sequence(64, 64);
    w.intra_picture(video_test::test_picture(64, 64, 1));
    w.sequence(32, 16);  // smaller again: decoded into the top of the ring's pictures
    const Picture last = w.intra_picture(video_test::test_picture(32, 16, 2));
    w.sequence_end();
    Player player(w.bytes());
    ASSERT_TRUE(player.display());
    testing::internal::CaptureStderr();
    player.decode_all();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR:  MPEG-1 Streams with D-frames are not supported\n"),
              std::string::npos);
    ASSERT_EQ(player.shown.frames.size(), 2u);
    EXPECT_LE(max_difference(player.shown.frames[0], video_test::yv12(first)), 1);
    const auto& shown = player.shown.frames[1];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            EXPECT_NEAR(shown[size_t(y) * 32 + x], last.y[size_t(y) * 32 + x], 1);
        }
    }
    // P, first, B, D, the large one, last (shown at the end).
    EXPECT_EQ(player.video->Decoder()->frames_timed, 6);
}

// Sizes and messages of streams that are not video.
TEST(VideoDecodeTest, StreamsWithoutASequenceHeader) {
    Bytes junk(300, 0x42);
    junk.insert(junk.begin(), {0, 0, 1, 0xB8});
    Player player(junk);
    EXPECT_STREQ(player.video->ErrorText(), "Not a valid MPEG video stream");
    MPEG_VideoInfo info;
    EXPECT_FALSE(player.video->GetVideoInfo(&info));
    EXPECT_EQ(info.width, 0);
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_ERROR);
    player.video->Play();  // before SetDisplay: nothing
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_ERROR);
    EXPECT_FALSE(player.display());
    EXPECT_STREQ(player.video->ErrorText(), "Not an MPEG video stream");
    // A failed set-up stays failed and starts no thread.
    EXPECT_FALSE(player.display());
    player.video->Play();
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_STOPPED);
    player.video->RenderFinal();
    EXPECT_EQ(player.shown.frames.size(), 0u);
}

// Picture rate codes: the nominal rate of the object and the decoder's timing rate.
TEST(VideoDecodeTest, PictureRates) {
    const struct {
        int code;
        double fps;
        double timed_rate;
    } rates[] = {{9, 15, 15}, {0, 30, 30}, {5, 30, 30}, {13, 30, 15}, {3, 25, 25}};
    for (const auto& r : rates) {
        VideoWriter w;
        w.sequence(16, 16, r.code);
        w.intra_picture(video_test::test_picture(16, 16, 0), IntraOptions().with_dc_only());
        Player player(w.bytes());
        ASSERT_TRUE(player.display());
        player.video->ResetSynchro(1.0);  // 1 / fps seconds per picture until timed
        EXPECT_EQ(player.video->Decoder()->frames_timed, int(std::floor(1.0 * r.fps + 1e-9)));
        player.video->ResetSynchro(0);
        player.decode_all();
        EXPECT_DOUBLE_EQ(player.video->Decoder()->picture_rate, r.timed_rate) << r.code;
    }
    vid_stream* vs = NewVidStream(400);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->max_words, 99);
    EXPECT_EQ(NewVidStream(3), nullptr);
    DestroyVidStream(vs);
}

}  // namespace

namespace {

// One block decoded from hand-made bits (intra, luminance block 0 unless given).
struct BlockRun {
    int16_t block[64];
    int consumed;  // bits
};

BlockRun decode_block(video_test::BitWriter& bits, int quant, int block_number = 0) {
    vid_stream* vs = NewVidStream(4096);
    const Bytes b = bits.bytes;
    for (size_t i = 0; i < b.size(); ++i) {
        vs->buffer_start[i / 4] |= uint32_t(b[i]) << (24 - 8 * (i % 4));
    }
    vs->words_left = 1000;  // no refill
    vs->current_bits = vs->buffer_start[0];
    vs->mb_intra = 1;
    vs->quant_scale = quant;
    vs->mb_address = 0;
    vs->last_intra_address = -2;
    ParseReconBlock(block_number, vs);
    BlockRun r;
    std::memcpy(r.block, vs->block, sizeof r.block);
    r.consumed = int(vs->word_ptr - vs->buffer_start) * 32 + vs->bit_offset;
    DestroyVidStream(vs);
    return r;
}

// The samples of a coefficient block (row-major) by the double-precision transform.
std::vector<int> reference_samples(const std::vector<std::pair<int, int>>& coefficients) {
    double F[64] = {}, f[64];
    for (const auto& [k, v] : coefficients) F[k] = v;
    video_test::inverse_dct(F, f);
    std::vector<int> out(64);
    for (int i = 0; i < 64; ++i) out[size_t(i)] = int(std::lround(f[i]));
    return out;
}

void escape(video_test::BitWriter& bits, int run, std::initializer_list<int> level_bytes) {
    bits.put_code(cinaro::kCoeffEscapeCode);
    bits.put(uint32_t(run), 6);
    for (int byte : level_bytes) bits.put(uint32_t(byte), 8);
}

TEST(VideoBlockTest, CoefficientsEscapesAndDequantisation) {
    const struct Case {
        const char* name;
        void (*write)(video_test::BitWriter&);
        int quant;
        std::vector<std::pair<int, int>> coefficients;  // row-major index, dequantised value
        int consumed;
    } cases[] = {
        // 2 x 255 x 31 x 16 / 16 overflows 16 bits: saturated.
        {"saturated levels",
         [](video_test::BitWriter& b) {
             b.put_code("100");          // DC size 0
             escape(b, 0, {0x00, 255});  // +255 at scan 1
             escape(b, 0, {0x80, 1});    // -255 at scan 2
             b.put_code("10");
         },
         31,
         {{0, 1024}, {1, 2047}, {8, -2048}},
         3 + 28 + 28 + 2},
        {"0x80 then 0x00 ends the block",
         [](video_test::BitWriter& b) {
             b.put_code("100");
             b.put_code("11");  // run 0, level 1
             b.put(0, 1);
             escape(b, 0, {0x80, 0x00});
             b.put(0xFF, 8);
         },
         8,
         {{0, 1024}, {1, 15}},  // (2 x 8 x 16) / 16 = 16, made odd
         3 + 3 + 20 + 2},
        {"scan positions wrap",
         [](video_test::BitWriter& b) {
             b.put_code("100");
             escape(b, 62, {5});    // scan 63
             escape(b, 0, {0xFD});  // -3 at scan 0, over the DC
             b.put_code("10");
         },
         2,
         {{63, 2 * 5 * 2 * 83 / 16}, {0, -(2 * 3 * 2 * 8 / 16) + 1}},  // 103 odd, -6 made odd
         3 + 20 + 20 + 2},
        {"long DC size code",
         [](video_test::BitWriter& b) {
             b.put_code("111110");  // size 7
             b.put(27, 7);          // -100
             b.put_code("10");
         },
         4,
         {{0, 1024 - 800}},
         6 + 7 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        video_test::BitWriter bits;
        c.write(bits);
        bits.align();
        const BlockRun r = decode_block(bits, c.quant);
        const auto want = reference_samples(c.coefficients);
        for (int i = 0; i < 64; ++i) EXPECT_NEAR(r.block[i], want[size_t(i)], 1) << i;
        EXPECT_EQ(r.consumed, c.consumed);
    }
}

// One intra macroblock of a 16x16 picture at quantiser 31, its block 0 a DC of 1024 and the
// given (run, level) escapes, the other blocks their DC alone; and the picture the whole
// transform of that block gives.
struct MacroblockRun {
    Bytes stream;
    std::vector<uint8_t> want;
    int16_t samples[64];
};

MacroblockRun intra_macroblock(const std::vector<std::pair<int, int>>& escapes) {
    video_test::BitWriter bits;
    bits.start_code(0x00);
    bits.put(0, 10);
    bits.put(1, 3);  // I picture
    bits.put(0xFFFF, 16);
    bits.put(0, 1);
    bits.start_code(0x01);
    bits.put(31, 5);
    bits.put(0, 1);
    bits.put_code("1");    // address increment 1
    bits.put_code("1");    // intra
    bits.put_code("100");  // DC size 0: 1024
    MacroblockRun r;
    int16_t* block = r.samples;
    std::fill(block, block + 64, int16_t(0));
    block[0] = 1024;
    int pos = 0;
    for (const auto& [run, level] : escapes) {
        escape(bits, run,
               level > 127 ? std::initializer_list<int>{0x00, level}
                           : std::initializer_list<int>{level & 255});
        pos = (pos + run + 1) & 63;
        const int k = cinaro::zigzag_direct[pos];
        block[k] = int16_t(video_test::dequantise(level, 31, cinaro::kDefaultIntraMatrix[k]));
    }
    bits.put_code("10");
    for (int j = 1; j < 6; ++j) {
        bits.put_code(j < 4 ? "100" : "00");
        bits.put_code("10");
    }
    VideoWriter w;
    w.sequence(16, 16);
    w.group(0);
    bits.align();
    w.raw(bits.bytes);
    w.sequence_end();
    r.stream = w.bytes();
    cinaro::video_idct_portable(block);
    r.want.assign(16 * 16 * 3 / 2, 128);
    for (int i = 0; i < 64; ++i) {
        r.want[size_t(i / 8 * 16 + i % 8)] = uint8_t(std::clamp(int(block[i]), 0, 255));
    }
    return r;
}

// Blocks decoded within macroblocks show the whole transform of their coefficients: rows near
// the 12-bit limit whose row transforms pass 16 bits (rows 0 and 2 nearly cancel in column 0),
// and a scan that wraps from its last position back to its start.
TEST(VideoBlockTest, MacroblocksShowTheWholeTransform) {
    int position[64];
    for (int p = 0; p < 64; ++p) position[cinaro::zigzag_direct[p]] = p;
    // Row 0 at 2047, row 2 at about -1390, in scan order.
    std::vector<std::pair<int, int>> rows;
    for (int k = 1; k < 8; ++k) rows.push_back({k, 255});
    for (int k = 16; k < 24; ++k) {
        rows.push_back(
            {k, -int(std::lround(1390.0 * 16 / (2 * 31 * cinaro::kDefaultIntraMatrix[k])))});
    }
    std::sort(rows.begin(), rows.end(),
              [&](const auto& a, const auto& b) { return position[a.first] < position[b.first]; });
    std::vector<std::pair<int, int>> wide;
    int previous = 0;
    for (const auto& [k, level] : rows) {
        wide.push_back({position[k] - previous - 1, level});
        previous = position[k];
    }
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> escapes;
        int in_range;  // a sample no clamp hides
    } cases[] = {
        {"rows beyond 16 bits", wide, 0},
        // The last position, then position 1 again after the wrap.
        {"scan wrapping", {{62, 1}, {1, -5}}, 7 * 8 + 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MacroblockRun r = intra_macroblock(c.escapes);
        ASSERT_TRUE(r.samples[c.in_range] > 0 && r.samples[c.in_range] < 255);
        Player player(r.stream);
        ASSERT_TRUE(player.display());
        player.decode_all();
        ASSERT_EQ(player.shown.frames.size(), 1u);
        EXPECT_EQ(player.shown.frames[0], r.want);
    }
}

// Every run/level code of the table decodes to its run and level, long codes included.
TEST(VideoBlockTest, EveryCoefficientCode) {
    for (const cinaro::CoeffCode& c : cinaro::kCoeffCodes) {
        for (int sign = 0; sign < 2; ++sign) {
            video_test::BitWriter bits;
            bits.put_code("100");  // DC size 0
            bits.put_code(c.bits);
            bits.put(uint32_t(sign), 1);
            bits.put_code("10");
            bits.align();
            const BlockRun r = decode_block(bits, 1);
            const int k = cinaro::zigzag_direct[c.run + 1];
            const int level = sign ? -c.level : c.level;
            const int value = video_test::dequantise(level, 1, cinaro::kDefaultIntraMatrix[k]);
            const auto want = reference_samples({{0, 1024}, {k, value}});
            int worst = 0;
            for (int i = 0; i < 64; ++i)
                worst = std::max(worst, std::abs(r.block[i] - want[size_t(i)]));
            EXPECT_LE(worst, 1) << c.bits;
            EXPECT_EQ(r.consumed, 3 + int(std::strlen(c.bits)) + 1 + 2) << c.bits;
        }
    }
}

// Chrominance DC sizes use their own codes, up to the 8-bit one.
TEST(VideoBlockTest, ChrominanceDcSizes) {
    for (int size = 0; size <= 8; ++size) {
        video_test::BitWriter bits;
        bits.put_code(cinaro::kDcSizeChrominanceCodes[size].bits);
        const int diff = size ? -(1 << size) + 1 : 0;  // the smallest of each size
        if (size) bits.put(uint32_t(diff + (1 << size) - 1), size);
        bits.put_code("10");
        bits.align();
        const BlockRun r = decode_block(bits, 4, 4);
        const int dc = 1024 + 8 * diff;
        EXPECT_EQ(r.block[0], dc >= 0 ? (dc + 4) >> 3 : -((4 - dc) / 8)) << size;
    }
}

}  // namespace

namespace {

// Each listed address increment code, read from the table with the bits that may follow it;
// the other indices below 24 are not codes.
TEST(VideoVlcTest, AddressIncrementTable) {
    int codes_below_24 = 0;
    for (const cinaro::VlcCode& c : cinaro::kMbAddrIncCodes) {
        const int length = int(std::strlen(c.bits));
        const uint32_t code = uint32_t(std::stoul(c.bits, nullptr, 2));
        for (uint32_t tail = 0; tail < (1u << (11 - length)); ++tail) {
            const cinaro::VlcEntry e = cinaro::mb_addr_inc[code << (11 - length) | tail];
            ASSERT_EQ(e.value, c.value) << c.bits;
            ASSERT_EQ(e.length, length) << c.bits;
        }
        if ((code << (11 - length)) < 24) ++codes_below_24;
    }
    EXPECT_EQ(codes_below_24, 2);  // stuffing and escape
    int invalid = 0;
    for (int i = 0; i < 24; ++i) invalid += cinaro::mb_addr_inc[size_t(i)].length == 0;
    EXPECT_EQ(invalid, 22);
}

}  // namespace
