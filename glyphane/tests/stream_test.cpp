// Streams: memory, callback and file streams, positioning and reads at the edges, frames and
// field-descriptor tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/ghobjs.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

// Bytes 0 to 7 hold their index plus one, so a read from the wrong offset shows in the value; 0xFF
// and 0xFE sit at 8 and 9.
std::vector<uint8_t> bytes10() {
    return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE};
}

// A callback stream over a vector that delivers at most `cap` bytes per read.
struct Source {
    std::vector<uint8_t> data;
    uint32_t cap = 0xFFFFFFFF;
    int seeks = 0;
};
// Plays both roles of a stream's read callback. A count of zero is a seek, where a nonzero result
// means failure: with ten bytes, offset 10 gives 0 and offset 11 gives 1. For other counts the
// result is the number of bytes delivered, which may be fewer than asked.
uint32_t source_io(GH_Stream stream, uint32_t offset, uint8_t* buffer, uint32_t count) {
    auto* src = static_cast<Source*>(stream->descriptor.pointer);
    if (count == 0) {
        ++src->seeks;
        return offset > src->data.size() ? 1 : 0;
    }
    // Without this return an offset past the end would make the unsigned subtraction below wrap to
    // a huge count.
    if (offset >= src->data.size()) return 0;
    // Offset 8 and count 4 over ten bytes give 2 here, before the cap is applied.
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(src->data.size()) - offset);
    n = std::min(n, src->cap);
    std::memcpy(buffer, src->data.data() + offset, n);
    return n;
}
// Shared by all streams that use source_close, so a test has to reset it before it counts closes.
int g_closed = 0;
void source_close(GH_Stream) {
    ++g_closed;
}

// The record points at src and at mem inside this same object, so a CallbackStream has to stay
// where it was built; a copied record would still refer to the first object.
struct CallbackStream {
    Source src;
    GH_StreamRec rec{};
    CountingMemory mem;
    explicit CallbackStream(std::vector<uint8_t> d) {
        src.data = std::move(d);
        // The size comes from src.data because d has already been moved from.
        rec.size = static_cast<uint32_t>(src.data.size());
        rec.descriptor.pointer = &src;
        rec.read = source_io;
        rec.close = source_close;
        rec.memory = mem.memory();
    }
};

// Failed calls matter as much as good ones here: many of the checks rely on the position that the
// failed call before them left behind.
TEST(StreamTest, MemoryStreamEdges) {
    const auto data = bytes10();
    GH_StreamRec s{};
    GH_Stream_OpenMemory(&s, data.data(), 10);
    EXPECT_EQ(GH_Stream_Seek(&s, 10), 0);
    // Ten is a valid position, one past the last byte, but eleven is not. The refused seek leaves
    // the position at 10, where even an empty frame is refused.
    EXPECT_EQ(GH_Stream_Seek(&s, 11), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Pos(&s), 10u);
    EXPECT_EQ(GH_Stream_EnterFrame(&s, 0), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Skip(&s, -1), GH_Err_Invalid_Stream_Operation);

    // Starts as neither zero nor a stream error, so the check for 0 below proves that a good read
    // writes it.
    GH_Error error = -1;
    ASSERT_EQ(GH_Stream_Seek(&s, 6), 0);
    EXPECT_EQ(GH_Stream_ReadULong(&s, &error), 0x0708FFFEu);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(GH_Stream_Seek(&s, 7), 0);
    // Only three bytes remain at 7, so the four-byte read returns 0 and keeps the position. The
    // three-byte read that follows therefore still gets 08 FF FE and ends at 10, where a single
    // byte fails too.
    EXPECT_EQ(GH_Stream_ReadULong(&s, &error), 0u);
    EXPECT_EQ(error, GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Pos(&s), 7u);
    EXPECT_EQ(GH_Stream_ReadUOffset(&s, &error), 0x08FFFEu);
    EXPECT_EQ(GH_Stream_ReadChar(&s, &error), 0u);
    EXPECT_EQ(error, GH_Err_Invalid_Stream_Operation);
    ASSERT_EQ(GH_Stream_Seek(&s, 0), 0);
    // The two little-endian reads take bytes 0 to 5, which leaves 07 08 for the big-endian read.
    EXPECT_EQ(GH_Stream_ReadUShortLE(&s, &error), 0x0201u);
    EXPECT_EQ(GH_Stream_ReadULongLE(&s, &error), 0x06050403u);
    EXPECT_EQ(GH_Stream_ReadUShort(&s, &error), 0x0708u);

    uint8_t buf[8] = {};
    // Unlike the typed reads, ReadAt keeps a partial result: bytes 8 and 9 are copied and the
    // position moves, although the call reports an error.
    EXPECT_EQ(GH_Stream_ReadAt(&s, 8, buf, 4), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Pos(&s), 10u);  // moved by what was copied
    EXPECT_EQ(buf[1], 0xFE);
    EXPECT_EQ(GH_Stream_ReadAt(&s, 10, buf, 1), GH_Err_Invalid_Stream_Operation);
    ASSERT_EQ(GH_Stream_Seek(&s, 7), 0);
    // TryRead reports a short read through its count alone: three bytes from position 7, then none
    // at the end.
    EXPECT_EQ(GH_Stream_TryRead(&s, buf, 8), 3u);
    EXPECT_EQ(GH_Stream_TryRead(&s, buf, 8), 0u);

    // Frames point into the data; cursor reads stop at the frame's end.
    ASSERT_EQ(GH_Stream_Seek(&s, 0), 0);
    // The frame holds 01 02 03 04 05. After two short reads one byte is left, so GetULong gives 0
    // without moving the cursor, and GetChar can still fetch the 5.
    ASSERT_EQ(GH_Stream_EnterFrame(&s, 5), 0);
    EXPECT_EQ(s.cursor, data.data());
    EXPECT_EQ(GH_Stream_GetUShort(&s), 0x0102u);
    EXPECT_EQ(GH_Stream_GetUShortLE(&s), 0x0403u);
    EXPECT_EQ(GH_Stream_GetULong(&s), 0u);  // only one byte left
    EXPECT_EQ(GH_Stream_GetChar(&s), 5u);
    EXPECT_EQ(GH_Stream_GetChar(&s), 0u);
    GH_Stream_ExitFrame(&s);
    EXPECT_EQ(s.cursor, nullptr);
    // Leaving the frame keeps the stream at 5, where only five bytes remain. A count of -1 is
    // refused as a bad argument instead of as a read past the end.
    EXPECT_EQ(GH_Stream_EnterFrame(&s, 6), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_EnterFrame(&s, -1), GH_Err_Invalid_Argument);
    uint8_t* frame = nullptr;
    // The two refused frames did not move the stream, so the extracted frame starts at byte 5. Its
    // address goes to the caller, and the stream itself is left with no current frame.
    ASSERT_EQ(GH_Stream_ExtractFrame(&s, 5, &frame), 0);
    EXPECT_EQ(frame, data.data() + 5);
    EXPECT_EQ(s.cursor, nullptr);
    GH_Stream_ReleaseFrame(&s, &frame);
    EXPECT_EQ(frame, nullptr);
}

TEST(StreamTest, CallbackStreamShortReadsAndFrames) {
    CallbackStream cs(bytes10());
    GH_Stream s = &cs.rec;
    cs.src.cap = 3;
    uint8_t buf[10];
    // The callback is asked for five bytes and delivers three. The stream does not ask again for
    // the rest; otherwise the position would be 7.
    EXPECT_EQ(GH_Stream_ReadAt(s, 2, buf, 5), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Pos(s), 5u);  // moved by what was delivered
    GH_Error error;
    // Five bytes remain, so the range is fine and only the cap makes this read fail. A typed read
    // goes back to where it started even when the callback delivered part of it.
    EXPECT_EQ(GH_Stream_ReadULong(s, &error), 0u);
    EXPECT_EQ(error, GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(GH_Stream_Pos(s), 5u);
    // The failed frame has to give back any block taken for it and clear both pointers, or the
    // zero block count below would not hold.
    EXPECT_EQ(GH_Stream_EnterFrame(s, 4), GH_Err_Invalid_Stream_Operation);
    EXPECT_EQ(s->base, nullptr);
    EXPECT_EQ(s->cursor, nullptr);
    EXPECT_EQ(cs.mem.live_blocks(), 0u);
    cs.src.cap = 0xFFFFFFFF;
    ASSERT_EQ(GH_Stream_Seek(s, 2), 0);
    // A callback stream has no bytes of its own to point into, so the frame is copied to an
    // allocated block that lives until ExitFrame.
    ASSERT_EQ(GH_Stream_EnterFrame(s, 4), 0);
    EXPECT_EQ(cs.mem.live_blocks(), 1u);
    EXPECT_EQ(GH_Stream_GetULong(s), 0x03040506u);
    GH_Stream_ExitFrame(s);
    EXPECT_EQ(cs.mem.live_blocks(), 0u);
    // The refused frame leaves the position at 6, as the next extraction shows by starting with
    // 0x07.
    EXPECT_EQ(GH_Stream_EnterFrame(s, 11), GH_Err_Invalid_Stream_Operation);
    uint8_t* frame = nullptr;
    ASSERT_EQ(GH_Stream_ExtractFrame(s, 2, &frame), 0);
    EXPECT_EQ(frame[0], 0x07);
    EXPECT_EQ(s->base, nullptr);
    EXPECT_EQ(cs.mem.live_blocks(), 1u);  // the block now belongs to the caller
    GH_Stream_ReleaseFrame(s, &frame);
    EXPECT_EQ(cs.mem.live_blocks(), 0u);
    // Setting fail_at to the number of allocations made so far makes the next one fail, which is
    // the block for the frame below.
    cs.mem.fail_at = cs.mem.allocations;
    ASSERT_EQ(GH_Stream_Seek(s, 0), 0);
    EXPECT_EQ(GH_Stream_EnterFrame(s, 4), GH_Err_Out_Of_Memory);
    EXPECT_EQ(s->base, nullptr);
    EXPECT_EQ(GH_Stream_Seek(s, 11), GH_Err_Invalid_Stream_Operation);
    // Reset here because the counter is global and other streams may have raised it.
    g_closed = 0;
    GH_Stream_Free(s, 1);  // external: closed, not freed
    EXPECT_EQ(g_closed, 1);
}

TEST(StreamTest, FileStreams) {
    suite::test::TempDir dir;
    const auto data = bytes10();
    suite::test::write_file(dir.file("f.bin"), data);
    suite::test::write_file(dir.file("empty.bin"), {});
    EXPECT_EQ(GH_Stream_Open(nullptr, "x"), GH_Err_Invalid_Stream_Handle);
    const std::string path = dir.file("f.bin");
    for (const bool map : {true, false}) {
        SCOPED_TRACE(map ? "mapped" : "window");
        GH_StreamRec s{};
        // One record goes through all three opens, so a failed open has to leave it fit for the
        // next. A missing file and an empty one give different errors.
        EXPECT_EQ(gh_file_stream_open(&s, dir.file("missing").c_str(), map),
                  GH_Err_Cannot_Open_Resource);
        EXPECT_EQ(gh_file_stream_open(&s, dir.file("empty.bin").c_str(), map),
                  GH_Err_Cannot_Open_Stream);
        EXPECT_EQ(s.descriptor.pointer, nullptr);
        ASSERT_EQ(gh_file_stream_open(&s, path.c_str(), map), 0);
        EXPECT_EQ(s.size, 10u);
        CountingMemory mem;
        // Set after the open and before the first frame, so that frame blocks are counted and the
        // check after the close can find a leak.
        s.memory = mem.memory();
        GH_Error error;
        // A failed 4-byte read at 7 must leave the next read at the stream's position on
        // byte 7.
        ASSERT_EQ(GH_Stream_Seek(&s, 7), 0);
        EXPECT_EQ(GH_Stream_ReadULong(&s, &error), 0u);
        EXPECT_EQ(error, GH_Err_Invalid_Stream_Operation);
        EXPECT_EQ(GH_Stream_ReadChar(&s, &error), 0x08u);
        EXPECT_EQ(error, 0);
        ASSERT_EQ(GH_Stream_Seek(&s, 8), 0);
        EXPECT_EQ(GH_Stream_EnterFrame(&s, 4), GH_Err_Invalid_Stream_Operation);
        // A read callback moves past the bytes it delivered; a mapping delivers none.
        EXPECT_EQ(GH_Stream_Pos(&s), map ? 8u : 10u);
        // The two kinds stand at different positions after the failed frame, so an absolute seek
        // brings them together again before the last byte is read.
        ASSERT_EQ(GH_Stream_Seek(&s, 9), 0);
        EXPECT_EQ(GH_Stream_ReadChar(&s, &error), 0xFEu);
        ASSERT_EQ(GH_Stream_Seek(&s, 0), 0);
        EXPECT_EQ(GH_Stream_ReadULong(&s, &error), 0x01020304u);
        EXPECT_EQ(GH_Stream_Seek(&s, 11), GH_Err_Invalid_Stream_Operation);
        // Closing clears the descriptor and the size as well, so the record no longer describes
        // the file.
        GH_Stream_Close(&s);
        EXPECT_EQ(s.descriptor.pointer, nullptr);
        EXPECT_EQ(s.size, 0u);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
}

// Both kinds of file stream (mapped, and read through the stream's window) against the file's
// bytes: reads at random offsets and sizes, reads across the window's edge and the file's end,
// and frames.
TEST(StreamTest, FileReadsMatchTheFileBytes) {
    suite::test::TempDir dir;
    // The length is not a multiple of 65536, so the last stretch is a partial one of 3395 bytes.
    std::vector<uint8_t> data(200003);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods. The fixed seed gives the same file and the same reads in each run.
        b = static_cast<uint8_t>(seed >> 24);
    }
    const std::string path = dir.file("big.bin");
    suite::test::write_file(path, data);
    const auto size = static_cast<uint32_t>(data.size());
    struct Read {
        uint32_t pos, count;
    };
    // Fixed cases around multiples of 65536 and the end. For example, 65530 plus 12 covers bytes
    // 65530 to 65541, size - 5 with 10 has five bytes to give, and a read at size has none.
    std::vector<Read> reads = {{0, 1},         {65530, 12},   {65536, 4},       {10, 70000},
                               {size - 5, 10}, {size - 1, 1}, {131070, 65540},  {0, size},
                               {5, 65536},     {size, 1},     {size - 100, 200}};
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t pos = (seed >> 8) % size;
        seed = seed * 1664525u + 1013904223u;
        // Every fourth read asks for 1 to 100000 bytes and the others for 1 to 64. Positions are
        // not limited to fit, so some reads run past the end.
        const uint32_t count = i % 4 == 0 ? (seed >> 8) % 100000 + 1 : (seed >> 8) % 64 + 1;
        reads.push_back({pos, count});
    }
    for (const bool map : {true, false}) {
        SCOPED_TRACE(map ? "mapped" : "window");
        GH_StreamRec s{};
        ASSERT_EQ(gh_file_stream_open(&s, path.c_str(), map), 0);
        EXPECT_EQ(s.size, size);
        // A mapped stream reads straight from its base and has no read callback; the other kind
        // must have one. This shows that the flag really chose the path.
        EXPECT_EQ(s.read == nullptr, map);
        CountingMemory mem;
        s.memory = mem.memory();
        std::vector<uint8_t> out;
        for (const Read& r : reads) {
            // Refilled for each read, so bytes left over from the previous one cannot satisfy the
            // comparison.
            out.assign(r.count, 0xAA);
            const GH_Error error = GH_Stream_ReadAt(&s, r.pos, out.data(), r.count);
            // The number of bytes the file can supply. The test on pos keeps size - pos from
            // wrapping.
            const uint32_t avail = r.pos < size ? std::min(r.count, size - r.pos) : 0;
            // An error is required exactly when the read is short, and the bytes that do exist
            // must be right even then.
            ASSERT_EQ(error != 0, avail < r.count) << r.pos << "+" << r.count;
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + avail, data.begin() + r.pos))
                << r.pos << "+" << r.count;
            if (r.pos < size) {
                EXPECT_EQ(GH_Stream_Pos(&s), r.pos + avail);
            }
        }
        // A frame across the window's edge, then checked reads after it.
        ASSERT_EQ(GH_Stream_Seek(&s, 65534), 0);
        // The frame covers 65534 to 65539 but only four bytes are taken from it. Leaving it still
        // puts the stream after the whole frame, so the next read starts at 65540.
        ASSERT_EQ(GH_Stream_EnterFrame(&s, 6), 0);
        EXPECT_EQ(GH_Stream_GetULong(&s),
                  uint32_t{data[65534]} << 24 | data[65535] << 16 | data[65536] << 8 | data[65537]);
        GH_Stream_ExitFrame(&s);
        GH_Error error;
        EXPECT_EQ(GH_Stream_ReadUShort(&s, &error), uint16_t(data[65540] << 8 | data[65541]));
        EXPECT_EQ(error, 0);
        ASSERT_EQ(GH_Stream_Seek(&s, size - 2), 0);
        EXPECT_EQ(GH_Stream_EnterFrame(&s, 3), GH_Err_Invalid_Stream_Operation);
        EXPECT_EQ(GH_Stream_Seek(&s, size), 0);
        EXPECT_EQ(GH_Stream_Seek(&s, size + 1), GH_Err_Invalid_Stream_Operation);
        GH_Stream_Close(&s);
        EXPECT_EQ(s.descriptor.pointer, nullptr);
        EXPECT_EQ(s.size, 0u);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
}

TEST(StreamTest, NewFromOpenArgs) {
    CountingMemory mem;
    GH_Library lib;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    const auto data = bytes10();
    GH_Open_Args args{};
    // A non-null value to begin with, so the null check below proves that a failed call clears the
    // result.
    GH_Stream s = reinterpret_cast<GH_Stream>(1);
    EXPECT_EQ(GH_Stream_New(lib, &args, &s), GH_Err_Invalid_Argument);
    EXPECT_EQ(s, nullptr);
    // The flags are still empty, so getting the library error shows that the handle is checked
    // before the arguments.
    EXPECT_EQ(GH_Stream_New(nullptr, &args, &s), GH_Err_Invalid_Library_Handle);
    args.flags = GH_OPEN_MEMORY | GH_OPEN_PATHNAME;  // first match wins
    args.memory_base = data.data();
    args.memory_size = 10;
    ASSERT_EQ(GH_Stream_New(lib, &args, &s), 0);
    EXPECT_EQ(s->base, data.data());
    EXPECT_EQ(s->read, nullptr);
    // Zero tells Free that the record is not external, so the record that New allocated is
    // released too.
    GH_Stream_Free(s, 0);
    args.flags = GH_OPEN_PATHNAME;
    args.pathname = "/nonexistent/font";
    EXPECT_EQ(GH_Stream_New(lib, &args, &s), GH_Err_Cannot_Open_Resource);
    GH_StreamRec client{};
    args.flags = GH_OPEN_STREAM;
    args.stream = &client;
    ASSERT_EQ(GH_Stream_New(lib, &args, &s), 0);
    // A client stream is used as it is: New returns the same record and fills in the library's
    // memory. The record lives on this stack, so it is freed as external below.
    EXPECT_EQ(s, &client);
    EXPECT_EQ(client.memory, lib->memory);
    GH_Stream_Free(s, 1);
    GH_Done_Library(lib);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

struct Record {
    uint8_t b;
    int8_t c;
    uint16_t us;
    int16_t ss;
    uint32_t ul;
    int32_t sl;
    int32_t off3;
    uint16_t le;
    uint8_t raw[3];
};

TEST(StreamTest, ReadFields) {
    const std::vector<uint8_t> data = {0x80, 0xFF, 0xFF, 0xFE, 0xFF, 0xFE, 0x80, 0x00,
                                       0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFE, 0x34, 0x12, 0xAA, 0xBB, 0xCC, 0x00};
    // Entries follow the byte order of the data. The second number is the size of the destination,
    // so OFF3 has 4 although it takes three bytes; for BYTES it is the length of the run, and for
    // START the third number is the frame length. The fields add up to 1+1+2+2+4+4+3+2+3+1 = 23.
    const GH_Frame_Field fields[] = {
        {GH_FRAME_OP_START, 0, 23},
        {GH_FRAME_OP_BYTE, 1, offsetof(Record, b)},
        {GH_FRAME_OP_CHAR, 1, offsetof(Record, c)},
        {GH_FRAME_OP_USHORT_BE, 2, offsetof(Record, us)},
        {GH_FRAME_OP_SHORT_BE, 2, offsetof(Record, ss)},
        {GH_FRAME_OP_ULONG_BE, 4, offsetof(Record, ul)},
        {GH_FRAME_OP_LONG_BE, 4, offsetof(Record, sl)},
        {GH_FRAME_OP_OFF3_BE, 4, offsetof(Record, off3)},
        {GH_FRAME_OP_USHORT_LE, 2, offsetof(Record, le)},
        {GH_FRAME_OP_BYTES, 3, offsetof(Record, raw)},
        {GH_FRAME_OP_SKIP, 1, 0},
        {GH_FRAME_OP_END, 0, 0},
    };
    GH_StreamRec s{};
    GH_Stream_OpenMemory(&s, data.data(), static_cast<uint32_t>(data.size()));
    Record r{};
    ASSERT_EQ(GH_Stream_ReadFields(&s, fields, &r), 0);
    EXPECT_EQ(r.b, 0x80);
    EXPECT_EQ(r.c, -1);
    EXPECT_EQ(r.us, 65534);
    EXPECT_EQ(r.ss, -2);
    EXPECT_EQ(r.ul, 0x80000001u);
    EXPECT_EQ(r.sl, -1);
    // FF FF FE is sign-extended from 24 bits to 32.
    EXPECT_EQ(r.off3, -2);
    EXPECT_EQ(r.le, 0x1234);
    EXPECT_EQ(r.raw[2], 0xCC);
    EXPECT_EQ(s.cursor, nullptr);  // the frame was exited
    EXPECT_EQ(s.pos, 23u);

    // Fields past the declared frame fail instead of reading beyond it, and no frame stays.
    const GH_Frame_Field too_long[] = {
        {GH_FRAME_OP_START, 0, 4},
        {GH_FRAME_OP_ULONG_BE, 4, 0},
        {GH_FRAME_OP_USHORT_BE, 2, 4},
        {GH_FRAME_OP_END, 0, 0},
    };
    // Here a single run of five bytes overruns the four-byte frame, while the table above fails
    // only at its second field.
    const GH_Frame_Field run_too_long[] = {
        {GH_FRAME_OP_START, 0, 4},
        {GH_FRAME_OP_BYTES, 5, 0},
        {GH_FRAME_OP_END, 0, 0},
    };
    uint8_t out[16];
    for (const GH_Frame_Field* table : {too_long, run_too_long}) {
        ASSERT_EQ(GH_Stream_Seek(&s, 0), 0);
        EXPECT_EQ(GH_Stream_ReadFields(&s, table, out), GH_Err_Invalid_Stream_Operation);
        EXPECT_EQ(s.cursor, nullptr);
        EXPECT_EQ(s.limit, nullptr);
    }
    // Frame entry failure is returned; a table without a start op reads the caller's frame.
    ASSERT_EQ(GH_Stream_Seek(&s, 20), 0);
    // Only three bytes remain at 20, so the four-byte frame of the start entry cannot be entered.
    EXPECT_EQ(GH_Stream_ReadFields(&s, too_long, out), GH_Err_Invalid_Stream_Operation);
    const GH_Frame_Field no_start[] = {{GH_FRAME_OP_USHORT_BE, 2, 0}, {7, 0, 0}};
    // With no start entry and no open frame there is nothing to read from, so the first field
    // fails.
    EXPECT_EQ(GH_Stream_ReadFields(&s, no_start, out), GH_Err_Invalid_Stream_Operation);
    ASSERT_EQ(GH_Stream_Seek(&s, 0), 0);
    ASSERT_EQ(GH_Stream_EnterFrame(&s, 4), 0);
    uint16_t v = 0;
    EXPECT_EQ(GH_Stream_ReadFields(&s, no_start, &v), 0);
    EXPECT_EQ(v, 0x80FF);
    EXPECT_EQ(s.cursor, data.data() + 2);  // advanced, frame still current
    GH_Stream_ExitFrame(&s);
    EXPECT_EQ(GH_Stream_ReadFields(&s, nullptr, out), GH_Err_Invalid_Argument);

    // The same over a callback stream, whose frame is a block of its own.
    CallbackStream cs(data);
    Record r2{};
    // ReadFields has to release the block of the frame it entered, which the block count below
    // confirms.
    ASSERT_EQ(GH_Stream_ReadFields(&cs.rec, fields, &r2), 0);
    EXPECT_EQ(std::memcmp(&r, &r2, sizeof r), 0);
    EXPECT_EQ(cs.mem.live_blocks(), 0u);
}

}  // namespace
