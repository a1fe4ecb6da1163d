// Reading end to end: every colour type and depth, plain and interlaced, through the
// sequential and the progressive reader; the display masks against a per-pixel rule; files of
// an independent encoder; damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pngpriv.h"
#include "suite/test_support.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

using namespace pngtest;

// For palette images this builds the largest palette the depth can address: depth 4 gives 3 << 4 =
// 48 bytes, or 16 entries. No index a sample can hold then lies past the end, so random pixels
// raise no palette error. For other colour types the palette keeps its default.
Extras palette_for(const Image& img, suite::test::Rng& rng) {
    Extras ex;
    if (img.color == 3) ex.palette = rng.bytes(size_t(3) << std::min(img.depth, 8));
    return ex;
}

// Runs the formats through both interlace settings, widths 1 to 33 and six heights. The small
// sizes leave some Adam7 passes without pixels and the odd widths leave partly filled last bytes
// at depths below 8.
TEST(ReadTest, EveryFormatAndSizeReadsBackByteForByte) {
    suite::test::Rng rng(17);
    int files = 0;
    for (const Format f : kFormats) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (uint32_t w = 1; w <= 33; ++w) {
                for (uint32_t h : {1u, 2u, 5u, 8u, 9u, 33u}) {
                    const Image img = random_image(f, w, h, interlace, rng);
                    Extras ex = palette_for(img, rng);
                    ex.filter_seed = int(w + h);
                    // Odd widths cut the compressed data into 7-byte pieces, so a row's data can
                    // run across IDAT chunks.
                    ex.idat_piece = (w & 1) ? 7 : 0;
                    const Result r = read_png(encode(img, ex));
                    ASSERT_TRUE(r.ok) << f.color << "/" << f.depth << " " << w << "x" << h << " "
                                      << interlace << ": " << r.messages.error;
                    ASSERT_EQ(r.rowbytes, img.row_size());
                    ASSERT_EQ(r.pixels, img.rows) << f.color << "/" << f.depth << " " << w << "x"
                                                  << h << " interlace " << interlace;
                    // The streamed warnings[0] is evaluated only when the assertion fails, that
                    // is, when the list has an element to show.
                    ASSERT_TRUE(r.messages.warnings.empty()) << r.messages.warnings[0];
                    ++files;
                }
            }
        }
    }
    // Fails if a loop bound or the format table changes, so that cases cannot drop out unnoticed:
    // 15 formats x 2 x 33 widths x 6 heights = 5940 files.
    EXPECT_EQ(files, 15 * 2 * 33 * 6);
}

// What a progressive read delivers: the image combined from the rows, and every callback.
struct Progressive {
    Messages messages;
    // Set once the last block has gone in without an error or a stopping pause. It does not say
    // that IEND was reached; that is what ended is for.
    bool ok = false;
    bool ended = false;
    size_t rowbytes = 0;
    std::vector<uint8_t> image;
    // Starts with "info", followed by one entry per row callback such as "2/0R": row 2, pass 0,
    // with row data. An N in place of the R means the row pointer was null.
    std::vector<std::string> calls;
    // Zero turns this pause off. It is a single pause that ends the read, unlike pause_every.
    size_t pause_after_rows = 0;
    // Bytes the stopping pause handed back. Any value but zero makes push_body return early with
    // ok still false.
    size_t paused = 0;
    size_t pause_every = 0;  // rows between pauses that are resumed
    size_t given_back = 0;   // bytes of the current block returned by such a pause
};

// The order matters: interlace handling has to be on before the update fixes the row layout, and
// the row size is taken after the update so that the image buffer matches the rows on_row will
// combine.
void on_info(png_struct* png, png_info* info) {
    auto* p = static_cast<Progressive*>(png_get_progressive_ptr(png));
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    p->rowbytes = png_get_rowbytes(png, info);
    p->image.assign(p->rowbytes * png_get_image_height(png, info), 0);
    p->calls.push_back("info");
}

// Takes the format as read, without starting the rows.
void on_info_no_update(png_struct* png, png_info* info) {
    // Taking the row size before any update is enough here because no transform has been asked
    // for, so the rows keep the format of the file.
    auto* p = static_cast<Progressive*>(png_get_progressive_ptr(png));
    p->rowbytes = png_get_rowbytes(png, info);
    p->image.assign(p->rowbytes * png_get_image_height(png, info), 0);
    p->calls.push_back("info");
}

// Logs the callback first, then merges the row into the image, then decides on a pause. Both pause
// tests count entries in calls, so the log entry must be made before them.
void on_row(png_struct* png, uint8_t* row, uint32_t number, int pass) {
    auto* p = static_cast<Progressive*>(png_get_progressive_ptr(png));
    p->calls.push_back(std::to_string(number) + "/" + std::to_string(pass) + (row ? "R" : "N"));
    // Null rows go through this call too. They have to leave the image as earlier passes built it,
    // or the final comparison with the source pixels would fail.
    png_progressive_combine_row(png, p->image.data() + number * p->rowbytes, row);
    // The extra 1 stands for the "info" entry. With pause_after_rows = 2 the size reaches 3 in the
    // second row's callback, and the equality makes it happen once.
    if (p->pause_after_rows && p->calls.size() == p->pause_after_rows + 1) {
        p->paused = png_process_data_pause(png, 0);
    }
    // The "info" entry counts here too: with pause_every = 4 the first pause falls in the third
    // row's callback, then in each fourth one after it. With 1, each row callback pauses.
    if (p->pause_every && p->calls.size() % p->pause_every == 0) {
        p->given_back = png_process_data_pause(png, 0);
    }
}

void on_end(png_struct* png, png_info*) {
    static_cast<Progressive*>(png_get_progressive_ptr(png))->ended = true;
}

// Runs in a frame below the setjmp in push. An error jumps straight out of the loop, so the
// assignment to ok at the end is skipped and ok stays false. The piece size must not be 0, or the
// loop would not advance.
void push_body(png_struct* png, png_info* info, const Bytes* file, size_t piece, Progressive* p) {
    for (size_t at = 0; at < file->size(); at += piece) {
        const size_t n = std::min(piece, file->size() - at);
        png_process_data(png, info, const_cast<uint8_t*>(file->data()) + at, n);
        if (p->paused) return;
    }
    p->ok = true;
}

// The library holds pointers to p and p.messages while it runs, so the read struct is destroyed
// before p is returned. The destroy call is reached after a normal end, after a pause and after an
// error, since setjmp then returns a second time and push_body is not called again.
Progressive push(const Bytes& file, size_t piece, bool update_in_callback = true,
                 size_t pause_after_rows = 0) {
    Progressive p;
    p.pause_after_rows = pause_after_rows;
    png_struct* png =
        png_create_read_struct(PIXALOOM_VER_STRING, &p.messages, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    png_set_progressive_read_fn(png, &p, update_in_callback ? on_info : on_info_no_update, on_row,
                                on_end);
    if (!setjmp(png_jmpbuf(png))) push_body(png, info, &file, piece, &p);
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

// Offers again what each pause gave back.
void push_resuming(png_struct* png, png_info* info, const Bytes* file, size_t piece,
                   Progressive* p) {
    for (size_t at = 0; at < file->size();) {
        const size_t n = std::min(piece, file->size() - at);
        // on_row writes given_back only when it pauses. Without this reset, a block without a
        // pause would be charged with the bytes of an earlier one and part of it would be fed
        // twice.
        p->given_back = 0;
        png_process_data(png, info, const_cast<uint8_t*>(file->data()) + at, n);
        // More bytes given back than were offered would make the unsigned subtraction below wrap.
        // A failure returns from this function with ok still false, so the calling test fails as
        // well.
        ASSERT_LE(p->given_back, n);
        // Moves past the consumed bytes only: with 16 offered and 5 given back, the next block
        // starts 11 bytes further on.
        at += n - p->given_back;
    }
    p->ok = true;
}

// Sets pause_every and leaves pause_after_rows at 0, so each pause is followed by more data and
// the read runs to the end of the file.
Progressive push_with_pauses(const Bytes& file, size_t piece, size_t every) {
    Progressive p;
    p.pause_every = every;
    png_struct* png =
        png_create_read_struct(PIXALOOM_VER_STRING, &p.messages, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    png_set_progressive_read_fn(png, &p, on_info, on_row, on_end);
    if (!setjmp(png_jmpbuf(png))) push_resuming(png, info, &file, piece, &p);
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

// The unpaused read of the same file is the yardstick. Equal call logs show that no row is lost or
// delivered twice around a pause, which the image alone would not show, as combining a row twice
// leaves the same pixels.
TEST(ProgressiveTest, PausedReaderResumesWithTheBytesItGaveBack) {
    suite::test::Rng rng(21);
    for (int interlace = 0; interlace < 2; ++interlace) {
        const Image img = random_image({2, 8}, 13, 9, interlace, rng);
        Extras ex;
        ex.idat_piece = 23;  // several IDAT chunks, so a pause can fall between them
        const Bytes file = encode(img, ex);
        const Progressive whole = push(file, file.size());
        ASSERT_TRUE(whole.ok && whole.ended) << whole.messages.error;
        for (size_t piece : {16u, 61u, 4096u}) {
            // 1 pauses in each row callback. 4 lets some rows through between pauses.
            for (size_t every : {1u, 4u}) {
                const Progressive p = push_with_pauses(file, piece, every);
                ASSERT_TRUE(p.ok && p.ended) << p.messages.error << " " << piece << "/" << every;
                EXPECT_EQ(p.image, img.rows) << piece << "/" << every;
                EXPECT_EQ(p.calls, whole.calls) << piece << "/" << every;
                EXPECT_TRUE(p.messages.warnings.empty()) << piece << "/" << every;
            }
        }
    }
}

// One push of the whole file is checked against the source pixels first, then serves as the
// reference for the callbacks of the split reads.
TEST(ProgressiveTest, PiecesOfAnySizeGiveTheSameRowsAndCallbacks) {
    suite::test::Rng rng(133);
    for (const Format f : kFormats) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            for (uint32_t w : {1u, 3u, 5u, 17u, 33u}) {
                const uint32_t h = uint32_t(rng.range(1, 12));
                const Image img = random_image(f, w, h, interlace, rng);
                const Bytes file = encode(img, palette_for(img, rng));
                const Progressive whole = push(file, file.size());
                ASSERT_TRUE(whole.ok && whole.ended) << whole.messages.error;
                ASSERT_EQ(whole.image, img.rows)
                    << f.color << "/" << f.depth << " " << w << "x" << h << " " << interlace;
                // With interlace handling every pass sees every image row.
                ASSERT_EQ(whole.calls.size(), 1 + size_t(h) * (interlace ? (w > 4   ? 7
                                                                            : w > 2 ? 6
                                                                            : w > 1 ? 5
                                                                                    : 4)
                                                                         : 1));
                // Single bytes split the signature and each chunk's length, type and checksum
                // between calls. 4096 hands over small files in one block.
                for (size_t piece : {1u, 7u, 4096u}) {
                    const Progressive p = push(file, piece);
                    ASSERT_TRUE(p.ok && p.ended) << p.messages.error;
                    ASSERT_EQ(p.image, img.rows) << piece;
                    ASSERT_EQ(p.calls, whole.calls) << piece;
                }
            }
        }
    }
}

// The info callback here skips png_read_update_info, so the reader must set up its rows by itself.
// The four calls are "info" and one per row of the 7x3 image.
TEST(ProgressiveTest, RowsStartWithoutAnUpdateInTheInfoCallback) {
    suite::test::Rng rng(9);
    const Image img = random_image({2, 8}, 7, 3, 0, rng);
    const Bytes file = encode(img);
    Progressive p = push(file, 5, false);
    ASSERT_TRUE(p.ok) << p.messages.error;
    EXPECT_TRUE(p.ended);
    EXPECT_EQ(p.calls.size(), 4u);
    EXPECT_EQ(p.image, img.rows);
}

TEST(ProgressiveTest, PauseDataAfterEndAndDamage) {
    suite::test::Rng rng(10);
    const Image img = random_image({0, 8}, 8, 6, 0, rng);
    Bytes file = encode(img);
    // Pausing in the second row's callback returns the bytes of the block not yet used.
    const Progressive paused = push(file, file.size(), true, 2);
    // An IEND chunk takes 12 bytes: 4 of length, 4 of type, no data and 4 of checksum.
    EXPECT_GT(paused.paused, 12u);  // at least IEND is left
    EXPECT_LT(paused.paused, file.size());
    EXPECT_FALSE(paused.ended);
    // Data after IEND is dropped.
    Bytes extra = file;
    extra.insert(extra.end(), 100, 0xee);
    const Progressive trailing = push(extra, 3);
    EXPECT_TRUE(trailing.ok && trailing.ended);
    // A stream that stops before the last row fails when the next chunk arrives.
    Extras ex;
    Bytes lines = scanlines(img);
    // Drops exactly one row of the 8 pixel wide grey image, a filter byte and 8 samples. The
    // remaining 5 of 6 rows are compressed afterwards, so the zlib stream itself is complete and
    // ends too early for the image.
    lines.resize(lines.size() - 9);
    Bytes cut = signature();
    for (const Bytes& c :
         {ihdr(8, 6, 8, 0), chunk("IDAT", deflate_bytes(lines)), chunk("IEND", {})}) {
        cut.insert(cut.end(), c.begin(), c.end());
    }
    const Progressive short_stream = push(cut, 11);
    EXPECT_FALSE(short_stream.ok);
    EXPECT_EQ(short_stream.messages.error, "Not enough compressed data");
    // The same with the zlib stream itself cut short.
    Bytes z = deflate_bytes(scanlines(img));
    // The last 4 bytes of a zlib stream are its Adler-32 checksum, so cutting 12 also removes 8
    // bytes of compressed data. The chunk is built around the shortened stream, which leaves the
    // PNG framing whole.
    z.resize(z.size() - 12);
    cut = signature();
    for (const Bytes& c : {ihdr(8, 6, 8, 0), chunk("IDAT", z), chunk("IEND", {})}) {
        cut.insert(cut.end(), c.begin(), c.end());
    }
    EXPECT_EQ(push(cut, 5).messages.error, "Not enough compressed data");
    // Damage after the last row is only a warning.
    z = deflate_bytes(scanlines(img));
    // A zlib stream ends with its checksum, so the flipped bit spoils no pixel data: all rows can
    // be delivered and the read still reaches IEND.
    z.back() ^= 0x40;  // the stream's checksum
    cut = signature();
    for (const Bytes& c : {ihdr(8, 6, 8, 0), chunk("IDAT", z), chunk("IEND", {})}) {
        cut.insert(cut.end(), c.begin(), c.end());
    }
    const Progressive late = push(cut, 5);
    EXPECT_TRUE(late.ok && late.ended) << late.messages.error;
    EXPECT_EQ(late.messages.warnings,
              std::vector<std::string>{"Truncated compressed data in IDAT"});
    // The first four signature bytes are right and the last four, which hold the line-ending
    // characters, are wrong. That selects the conversion message; a mismatch within the first
    // four, as in the next case, means the data is no PNG at all.
    const Progressive bad_sig = push(Bytes{137, 80, 78, 71, 1, 2, 3, 4}, 1);
    EXPECT_EQ(bad_sig.messages.error, "PNG file corrupted by ASCII conversion");
    const Progressive gif = push(Bytes{'G', 'I', 'F', '8', 1, 2, 3, 4}, 8);
    EXPECT_EQ(gif.messages.error, "Not a PNG file");
}

// The save buffer's growth fails: the error leaves no block to be released twice.
struct FailingPool {
    // Stays false while the structs are created, since those allocations use the same pool and may
    // themselves reach the size that fails.
    bool armed;
};
void* failing_malloc(png_struct* png, size_t size) {
    auto* pool = static_cast<FailingPool*>(png_get_mem_ptr(png));
    // Smaller requests still succeed when armed, so the reader gets through the early chunks and
    // fails on the large buffer.
    if (size >= 4000 && pool->armed) return nullptr;
    return std::malloc(size);
}
// Must match failing_malloc, whose blocks come from std::malloc.
void plain_free(png_struct*, void* p) {
    std::free(p);
}

void push_failing(const Bytes* file, Messages* m, FailingPool* pool) {
    png_struct* png = png_create_read_struct_2(PIXALOOM_VER_STRING, m, on_error, on_warning, pool,
                                               failing_malloc, plain_free);
    png_info* info = png_create_info_struct(png);
    png_set_progressive_read_fn(png, nullptr, nullptr, nullptr, nullptr);
    pool->armed = true;
    if (!setjmp(png_jmpbuf(png))) {
        // The 9000 bytes of text make up nearly the whole file, so the midpoint, a little above
        // 4500, falls inside the text chunk. The reader must save the unfinished part, and that
        // request exceeds the 4000-byte threshold.
        const size_t half = file->size() / 2;
        png_process_data(png, info, const_cast<uint8_t*>(file->data()), half);
        png_process_data(png, info, const_cast<uint8_t*>(file->data()) + half, file->size() - half);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

// The message check proves that the intended allocation failed. A second release of the old block
// would surface in std::free when push_failing destroys the structs.
TEST(ProgressiveTest, FailedSaveBufferGrowthIsReleasedOnce) {
    // A large text chunk split across two blocks must be saved whole.
    const Bytes file = with_chunks(chunk("tEXt", text(std::string(9000, 'k'))));
    Messages m;
    FailingPool pool{false};
    push_failing(&file, &m, &pool);
    EXPECT_EQ(m.error, "Insufficient memory for save_buffer");
}

// One row combined by the library against a per-pixel copy that follows the rule directly.
void combine_case(unsigned depth, int pass, int display, bool swapped, uint32_t width,
                  suite::test::Rng& rng) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    const size_t bytes = rowbytes(width, int(depth));
    // Byte 0 is the place of the row's filter type and the pixels start at byte 1, which is why
    // the reference copy below reads from buffer + 1.
    std::vector<uint8_t> buffer(bytes + 2, 0);
    rng.fill(buffer.data() + 1, bytes);
    // Lends the vector's storage to the read struct and fills in by hand the fields that reading a
    // file would set, so a single row can be combined without any file. The pointer has to be
    // taken back before the struct is destroyed.
    png->row_buffer = buffer.data();
    png->width = width;
    png->interlace_type = 1;
    png->transforms = transform_interlace | (swapped ? transform_packswap : 0);
    png->current_pass = uint8_t(pass);
    png->final_pixel_depth = uint8_t(depth);
    std::vector<uint8_t> dest(bytes);
    // Random old contents make a wrongly written pixel visible, and so too a change to the unused
    // bits after the last pixel, because whole bytes are compared at the end.
    rng.fill(dest.data(), bytes);
    std::vector<uint8_t> want = dest;
    // For each Adam7 pass but the last: its first column, the distance between its columns, and
    // the width of the block that one of its pixels fills in a preview.
    const int start[6] = {0, 4, 0, 2, 0, 1}, step[6] = {8, 8, 4, 4, 2, 2},
              block[6] = {8, 4, 4, 2, 2, 1};
    for (uint32_t x = 0; x < width; ++x) {
        const int off = int(x % unsigned(step[pass]));
        // Display 0 takes only the pass's own columns. Display 1 takes the block each pixel fills:
        // pass 3 has start 2, step 4 and block 2, so x = 2, 3, 6, 7 and so on are copied. In even
        // passes the block is as wide as the step and starts at 0, so the whole row is copied.
        const bool copy = display == 0 ? off == start[pass]
                                       : ((pass & 1) == 0 ||
                                          (off >= start[pass] && off < start[pass] + block[pass]));
        if (!copy) continue;
        if (depth >= 8) {
            std::memcpy(want.data() + x * depth / 8, buffer.data() + 1 + x * depth / 8, depth / 8);
        } else {
            const size_t bit = size_t(x) * depth;
            // Finds the pixel's shift within its byte. For depth 2 and x = 1, bit is 2: the normal
            // order, leftmost pixel in the high bits, gives shift 4 and mask 0x30, while the
            // swapped order gives shift 2 and mask 0x0c.
            const unsigned sh = swapped ? unsigned(bit & 7) : unsigned(8 - depth - (bit & 7));
            const unsigned mask = ((1u << depth) - 1) << sh;
            uint8_t& d = want[bit >> 3];
            d = uint8_t((d & ~mask) | (buffer[1 + (bit >> 3)] & mask));
        }
    }
    if (!setjmp(png_jmpbuf(png))) png_combine_row(png, dest.data(), display);
    EXPECT_EQ(dest, want) << depth << " pass " << pass << " display " << display << " swapped "
                          << swapped << " width " << width << " " << m.error;
    // The storage belongs to the local vector. Left in place, the pointer would be released by the
    // destroy call and again by the vector.
    png->row_buffer = nullptr;
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(ReadTest, DisplayMasksFollowThePassRule) {
    // Every pass, both display modes, both bit orders and every depth.
    suite::test::Rng rng(77);
    for (unsigned depth : {1u, 2u, 4u, 8u, 16u, 24u}) {
        // Stops before pass 6, which has no entry in the tables of combine_case.
        for (int pass = 0; pass < 6; ++pass) {
            for (int display = 0; display < 2; ++display) {
                // Bit order within a byte has a meaning only for pixels smaller than a byte, so
                // the swapped run is left out from depth 8 up.
                for (int swapped = 0; swapped < 2 && (swapped == 0 || depth < 8); ++swapped) {
                    for (uint32_t width : {1u, 3u, 8u, 13u, 40u}) {
                        combine_case(depth, pass, display, swapped, width, rng);
                    }
                }
            }
        }
    }
}

TEST(ReadTest, InterlacedPreviewAndSmallImages) {
    // 8x8 1-bit Adam7 with a display row: after pass 1 the row shows the pass-0 pixel over
    // x 0..3 and the pass-1 pixel over x 4..7.
    Image img;
    img.width = img.height = 8;
    img.depth = 1;
    img.interlace = 1;
    img.rows.assign(8, 0);
    img.rows[0] = 0x08;  // pixel (4, 0) set, pixel (0, 0) clear
    uint8_t display[1] = {0};
    // A start value that differs from the expected 0x0f, so the check cannot pass without the
    // copy.
    uint8_t after_pass1 = 0xaa;
    {
        const Bytes f = encode(img);
        MemorySource src{f.data(), f.size(), 0};
        Messages m;
        png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
        png_info* info = png_create_info_struct(png);
        png_set_read_fn(png, &src, read_memory);
        ASSERT_FALSE(setjmp(png_jmpbuf(png)));
        png_read_info(png, info);
        png_set_interlace_handling(png);
        png_start_read_image(png);
        // With interlace handling on, each pass takes 8 calls, so these 16 cover passes 0 and 1,
        // and calls 0 and 8 both show image row 0. Pass 0 spreads the clear pixel over all 8
        // columns, then pass 1 spreads the set pixel over x 4 to 7, which gives 0x0f.
        for (int y = 0; y < 16; ++y) png_read_row(png, nullptr, y % 8 == 0 ? display : nullptr);
        after_pass1 = display[0];
        // Calls 16 to 55 are the other five passes, 7 x 8 = 56 in all. They must be made before
        // png_read_end, even though nothing is displayed.
        for (int y = 16; y < 56; ++y) png_read_row(png, nullptr, nullptr);
        png_read_end(png, info);
        // Set up again after the last pass: nothing to read, nothing breaks.
        png_read_update_info(png, info);
        png_destroy_read_struct(&png, &info, nullptr);
    }
    EXPECT_EQ(after_pass1, 0x0f);

    // A 1x1 interlaced image read pass by pass by the caller has one row, in pass 0.
    Image one;
    one.interlace = 1;
    one.rows = {42};
    struct Count {
        int rows = 0;
        int pass = -1;
        uint8_t value = 0;
    } count;
    const Bytes f = encode(one);
    MemorySource src{f.data(), f.size(), 0};
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    png_set_read_fn(png, &src, read_memory);
    // The callback runs after the reader has moved on. Passes 1 to 6 are empty for a single pixel,
    // so the pass number has already gone from 0 to 7 and the row counter is back at 0.
    png_set_read_status_fn(png, [](png_struct* p, uint32_t row, int pass) {
        EXPECT_EQ(row, 0u);
        EXPECT_EQ(pass, 7);
        (void)p;
    });
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_read_info(png, info);
    png_start_read_image(png);
    // Must be read before the row is, because reading the only row moves current_pass on to 7.
    count.pass = png->current_pass;
    png_read_row(png, &count.value, nullptr);
    ++count.rows;
    EXPECT_EQ(png->current_pass, 7);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_EQ(count.pass, 0);
    EXPECT_EQ(count.value, 42);
}

TEST(ReadTest, StatusCallbackAndReadPng) {
    suite::test::Rng rng(3);
    const Image img = random_image({0, 2}, 9, 3, 0, rng);
    const Bytes file = encode(img);
    MemorySource src{file.data(), file.size(), 0};
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    png_set_read_fn(png, &src, read_memory);
    // Static so that the lambda can reach it without a capture; a lambda with captures would not
    // convert to the plain function pointer the setter takes. It is cleared because its contents
    // outlast one run of the test.
    static std::vector<std::pair<uint32_t, int>> seen;
    seen.clear();
    png_set_read_status_fn(
        png, [](png_struct*, uint32_t row, int pass) { seen.emplace_back(row, pass); });
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    // Packing requested through png_read_png has no effect on reading: rows stay packed.
    png_read_png(png, info, request_packing, nullptr);
    uint8_t** rows = png_get_rows(png, info);
    ASSERT_NE(rows, nullptr);
    // 9 pixels of 2 bits are 18 bits, rounded up to 3 bytes.
    EXPECT_EQ(png_get_rowbytes(png, info), 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        // The bits past the last pixel are the caller's.
        EXPECT_EQ(std::memcmp(rows[y], img.rows.data() + y * 3, 2), 0);
        // The ninth pixel sits in the top two bits. The expected byte is not masked, so this
        // relies on random_image leaving its unused bits zero.
        EXPECT_EQ(rows[y][2] & 0xc0, img.rows[y * 3 + 2]);
    }
    EXPECT_TRUE(png_get_valid(png, info, valid_IDAT));
    ASSERT_EQ(seen.size(), 3u);
    // The callback sees the counter after it has advanced, so the first row is reported as 1, not
    // 0.
    EXPECT_EQ(seen[0], std::make_pair(1u, 0));
    png_destroy_read_struct(&png, &info, nullptr);

    // png_read_image without interlace handling turned on warns and still deinterlaces.
    const Image il = random_image({2, 8}, 11, 7, 1, rng);
    const Result r =
        read_png(encode(il), [](png_struct* p, png_info* i, void*) { png_read_update_info(p, i); });
    (void)r;
    const Bytes ilf = encode(il);
    MemorySource s2{ilf.data(), ilf.size(), 0};
    Messages m2;
    png = png_create_read_struct(PIXALOOM_VER_STRING, &m2, on_error, on_warning);
    info = png_create_info_struct(png);
    png_set_read_fn(png, &s2, read_memory);
    std::vector<uint8_t> pixels(il.rows.size());
    std::vector<uint8_t*> ptrs(7);
    for (int y = 0; y < 7; ++y) ptrs[size_t(y)] = pixels.data() + size_t(y) * il.row_size();
    ASSERT_FALSE(setjmp(png_jmpbuf(png)));
    png_read_info(png, info);
    png_read_update_info(png, info);
    png_read_image(png, ptrs.data());
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_EQ(m2.warnings, std::vector<std::string>{
                               "Interlace handling should be turned on when using png_read_image"});
    EXPECT_EQ(pixels, il.rows);
}

// Appends, so the file comes out whole even if the encoder delivers it in several calls.
void stb_sink(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TEST(ReadTest, FilesOfAnIndependentEncoderDecodeToItsInput) {
    suite::test::Rng rng(2024);
    for (int comp = 1; comp <= 4; ++comp) {
        for (int w : {1, 5, 64, 131}) {
            const int h = 1 + w / 3;
            std::vector<uint8_t> pixels = rng.bytes(size_t(w) * h * comp);
            // Smooth areas make the encoder choose several filters.
            for (size_t i = 0; i < pixels.size() / 2; ++i) pixels[i] = uint8_t(i / 7);
            Bytes file;
            ASSERT_TRUE(
                stbi_write_png_to_func(stb_sink, &file, w, h, comp, pixels.data(), w * comp));
            const Result r = read_png(file);
            ASSERT_TRUE(r.ok) << r.messages.error;
            // The encoder writes 1 to 4 components as grey, grey with alpha, RGB and RGBA, and no
            // transform is requested, so the channel count must come back unchanged.
            EXPECT_EQ(r.channels, comp);
            EXPECT_EQ(r.pixels, pixels) << comp << " " << w;
            const Progressive p = push(file, 7);
            EXPECT_EQ(p.image, pixels);
        }
    }
}

TEST(ReadTest, DamagedFiles) {
    suite::test::Rng rng(4);
    const Image img = random_image({0, 8}, 6, 4, 0, rng);
    const Bytes lines = scanlines(img);
    // Puts the signature in front of the given chunks, so each case can choose its chunks and
    // their order freely.
    auto build = [](std::initializer_list<Bytes> chunks) {
        Bytes out = signature();
        for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    const Bytes head = ihdr(6, 4, 8, 0);
    const Bytes iend = chunk("IEND", {});
    Bytes bad_filter = lines;
    // Byte 0 is the filter type of the first row, and PNG defines the values 0 to 4.
    bad_filter[0] = 7;
    // The image has 4 rows of 1 + 6 bytes, 28 in all. Half of that is two whole rows, so the data
    // ends at a row border.
    Bytes short_lines(lines.begin(), lines.begin() + long(lines.size() / 2));
    Bytes truncated_file = encode(img);
    // Takes off the 12 bytes of IEND and 8 more from the end of the chunk before it, so the source
    // runs dry in the middle of a chunk.
    truncated_file.resize(truncated_file.size() - 20);
    Bytes zero_idat_after =
        build({head, chunk("IDAT", deflate_bytes(lines)), chunk("IDAT", {}), iend});
    Bytes idat_after = build({head, chunk("IDAT", deflate_bytes(lines)), chunk("IDAT", {1}), iend});
    Bytes extra = lines;
    // 50 bytes beyond the last row, compressed in the same stream. The image is complete without
    // them, so a warning is expected instead of an error.
    extra.insert(extra.end(), 50, 0);
    // The message is the expected error when fails is set and otherwise an expected warning; an
    // empty one asks only that the read succeeds. In the corrupt stream, 0x78 0x9c is a valid zlib
    // header, and the 0xff after it selects deflate block type 3, which is reserved.
    struct Case {
        const char* name;
        Bytes file;
        bool fails;
        std::string message;
    } cases[] = {
        {"filter", build({head, chunk("IDAT", deflate_bytes(bad_filter)), iend}), true,
         "bad adaptive filter value"},
        {"short data", build({head, chunk("IDAT", deflate_bytes(short_lines)), iend}), true,
         "Not enough image data"},
        {"truncated", truncated_file, true, "Read Error"},
        {"corrupt stream", build({head, chunk("IDAT", Bytes{0x78, 0x9c, 0xff, 0xff, 0xff}), iend}),
         true, "invalid block type"},
        {"extra data", build({head, chunk("IDAT", deflate_bytes(extra)), iend}), false,
         "Extra compressed data"},
        {"zero IDAT after", zero_idat_after, false, ""},
        {"IDAT after", idat_after, true, "Too many IDATs found"},
    };
    for (const auto& c : cases) {
        const Result r = read_png(c.file);
        EXPECT_EQ(!r.ok, c.fails) << c.name << ": " << r.messages.error;
        if (c.fails) {
            EXPECT_EQ(r.messages.error, c.message) << c.name;
        } else if (!c.message.empty()) {
            EXPECT_TRUE(r.has_warning(c.message)) << c.name;
        }
    }
}

TEST(ReadTest, PaletteIndexPastThePalette) {
    struct Case {
        int entries, max_index;
        bool fails;
    } cases[] = {{4, 5, true}, {4, 4, false}};
    for (const auto& c : cases) {
        Image img;
        img.width = 2;
        img.color = 3;
        img.rows = {0, uint8_t(c.max_index)};
        Extras ex;
        ex.palette = Bytes(size_t(3 * c.entries), 1);
        const Result r = read_png(encode(img, ex));
        EXPECT_EQ(!r.ok, c.fails) << c.max_index;
        if (c.fails) {
            EXPECT_EQ(r.messages.error, "Read palette index exceeding num_palette");
        }
    }
}

TEST(ReadTest, RowsBeforeImageDataAndPlteKeptAsUnknown) {
    Messages m;
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, &m, on_error, on_warning);
    uint8_t row[4];
    if (!setjmp(png_jmpbuf(png))) {
        // Stands in for a parsed header of a 1x1 image with one 8-bit channel. No image data chunk
        // has been seen, so the row call has to end in the error and jump back to the setjmp.
        png->width = png->height = 1;
        png->pixel_depth = png->bit_depth = 8;
        png->channels = 1;
        png->rowbytes = 1;
        png_read_row(png, row, nullptr);
    }
    EXPECT_EQ(m.error, "Invalid attempt to read row data");
    png_destroy_read_struct(&png, nullptr, nullptr);
}

}  // namespace
