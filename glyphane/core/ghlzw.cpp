// Unix compress (LZW, 9- to 16-bit codes) font streams: an incremental decoder that keeps its
// state between calls, and a stream over it that restarts on seeks behind its buffer.
#include <cstring>

#include "core/ghobjs.h"

namespace {

// Decodes on demand in three layers: gh_lzwstate_get_code unpacks codes from the source in groups,
// gh_lzwstate_io turns them into bytes with a string table and a stack, and gh_lzw_stream_io
// serves positioned reads from a 4096-byte window of those bytes. GH_Stream_OpenLZW builds the
// state and installs the read and close callbacks. The decoder reads on from wherever the source
// stands, so nothing else may move the source while the stream is in use. The source must outlive
// the stream, which does not close it.
constexpr uint32_t kInitBits = 9;
constexpr uint32_t kMaxBits = 16;
constexpr uint32_t kClearCode = 256;
constexpr uint32_t kBufferSize = 4096;
constexpr uint32_t kStreamedSize = 0x7FFFFFFF;
constexpr uint32_t kStackStart = 64;
constexpr uint32_t kStackMax = 65536;

// Tells gh_lzwstate_io where to resume after the caller's buffer filled up: kPhaseStack still has
// bytes of a string to hand out, kPhaseCode needs a new code. Corrupt data and failed allocations
// also end in kPhaseEof, which only a reset leaves.
enum GH_LzwPhase { kPhaseStart = 0, kPhaseCode = 1, kPhaseStack = 2, kPhaseEof = 3 };

// free_ent counts table entries from code 256 upwards, so entry i belongs to code 256 + i, and
// free_bits is the count at which codes grow a bit wider. stack may point at stack_0 in the same
// object, so an initialised state must not be copied or moved.
struct GH_LzwState {
    GH_LzwPhase phase;
    int32_t in_eof;
    uint8_t buf_tab[16];  // one group of codes: num_bits bytes hold 8 codes
    int32_t buf_offset;
    int32_t buf_size;
    uint8_t buf_clear;
    uint32_t buf_total;
    uint32_t max_bits;
    int32_t block_mode;
    uint32_t max_free;
    uint32_t num_bits;
    uint32_t free_ent;
    uint32_t free_bits;
    uint32_t old_code;
    uint32_t old_char;
    uint32_t in_code;
    uint16_t* prefix;  // prefix_size codes, then prefix_size suffix bytes, in one block
    uint8_t* suffix;
    uint32_t prefix_size;
    uint8_t* stack;
    uint32_t stack_top;
    uint32_t stack_size;
    uint8_t stack_0[kStackStart];
    GH_Stream source;
    GH_Memory memory;
};

struct GH_LZWFile {
    GH_Stream source;
    GH_Stream stream;
    GH_Memory memory;
    GH_LzwState lzw;
    uint8_t buffer[kBufferSize];
    uint32_t pos;
    uint8_t* cursor;
    uint8_t* limit;
};

GH_Error check_header(GH_Stream source) {
    uint8_t head[2];
    GH_Error error = GH_Stream_Read(source, head, 2);
    if (error) return error;
    return head[0] == 0x1F && head[1] == 0x9D ? 0 : GH_Err_Invalid_File_Format;
}

// Rewinds the decoder but keeps the table and stack memory for reuse. free_ent, free_bits and
// max_bits are left alone because the start phase sets them before it reads the first code.
void gh_lzwstate_reset(GH_LzwState* s) {
    s->phase = kPhaseStart;
    s->in_eof = 0;
    s->buf_offset = 0;
    s->buf_size = 0;
    s->buf_clear = 0;
    s->buf_total = 0;
    s->stack_top = 0;
    s->num_bits = kInitBits;
}

void gh_lzwstate_init(GH_LzwState* s, GH_Stream source) {
    std::memset(s, 0, sizeof *s);
    s->source = source;
    s->memory = source->memory;
    s->prefix = nullptr;
    s->suffix = nullptr;
    s->prefix_size = 0;
    s->stack = s->stack_0;
    s->stack_size = kStackStart;
    gh_lzwstate_reset(s);
}

void gh_lzwstate_done(GH_LzwState* s) {
    GH_Memory memory = s->memory;
    gh_lzwstate_reset(s);
    if (s->stack != s->stack_0) gh_mem_free(memory, s->stack);
    gh_mem_free(memory, s->prefix);
    std::memset(s, 0, sizeof *s);
}

// The next code, or -1 at the end of the input.
int32_t gh_lzwstate_get_code(GH_LzwState* s) {
    // A new group is read when the old one is used up, when the width grows or after a clear code.
    // In the last two cases the rest of the group is dropped, as compress pads it to 8 codes.
    if (s->buf_clear || s->buf_offset >= s->buf_size || s->free_ent >= s->free_bits) {
        if (s->free_ent >= s->free_bits) {
            // The width never passes the header's maximum, so a group fits buf_tab.
            if (s->num_bits < s->max_bits) s->num_bits++;
            // At 9 bits the limit is 256 entries, so codes up to 511; the step to 10 bits makes it
            // 1024 - 256 = 768. At the maximum width it is max_free + 1, which free_ent cannot
            // reach because gh_lzwstate_io stops adding at max_free.
            s->free_bits = s->num_bits < s->max_bits ? (1u << s->num_bits) - 256 : s->max_free + 1;
        }
        if (s->buf_clear) {
            // Back to 9-bit codes; the next width change is where it was at the start, so a
            // file of 9-bit codes keeps them.
            s->num_bits = kInitBits;
            s->free_bits = kInitBits < s->max_bits ? 256 : s->max_free + 1;
            s->buf_clear = 0;
        }
        if (s->in_eof) return -1;
        const uint32_t count = GH_Stream_TryRead(s->source, s->buf_tab, s->num_bits);
        s->buf_total += count;
        s->in_eof = count < s->num_bits;
        s->buf_offset = 0;
        // Further codes are taken while buf_offset is below this bound. A full 9-byte group gives
        // 72 - 8 = 64, so the starts 0, 9, ... 63 yield 8 codes; a last piece of 2 bytes gives 8
        // and yields one.
        s->buf_size = static_cast<int32_t>(8 * count) - static_cast<int32_t>(s->num_bits - 1);
        if (count == 0) return -1;
    }
    // Codes lie lowest bit first and span up to three bytes. The second 9-bit code starts at bit
    // 9: bytes 1 and 2 are joined, shifted right by 1 and masked with 511.
    const uint32_t offset = static_cast<uint32_t>(s->buf_offset);
    const uint32_t first = offset >> 3, last = (offset + s->num_bits - 1) >> 3;
    uint32_t bits = 0;
    for (uint32_t i = first; i <= last; ++i) bits |= uint32_t{s->buf_tab[i]} << (8 * (i - first));
    s->buf_offset += static_cast<int32_t>(s->num_bits);
    return static_cast<int32_t>((bits >> (offset & 7)) & ((1u << s->num_bits) - 1));
}

// Grows the character stack; false when it cannot.
bool stack_grow(GH_LzwState* s) {
    if (s->stack_size >= kStackMax) return false;
    uint32_t new_size = s->stack_size + s->stack_size / 2 + 4;
    if (new_size > kStackMax) new_size = kStackMax;
    GH_Error error = 0;
    if (s->stack == s->stack_0) {
        auto* stack = static_cast<uint8_t*>(gh_mem_alloc(s->memory, new_size, &error));
        if (error) return false;
        std::memcpy(stack, s->stack_0, s->stack_size);
        s->stack = stack;
    } else {
        error = gh_renew_array(s->memory, &s->stack, s->stack_size, new_size);
        if (error) return false;
    }
    s->stack_size = new_size;
    return true;
}

bool push(GH_LzwState* s, uint32_t c) {
    if (s->stack_top >= s->stack_size && !stack_grow(s)) return false;
    s->stack[s->stack_top++] = static_cast<uint8_t>(c);
    return true;
}

// Grows the string table; false when it cannot.
bool prefix_grow(GH_LzwState* s) {
    const uint32_t old_size = s->prefix_size;
    const uint32_t new_size = old_size == 0 ? 512 : old_size + old_size / 4;
    GH_Error error = 0;
    auto* block =
        static_cast<uint8_t*>(gh_mem_realloc(s->memory, 3, old_size, new_size, s->prefix, &error));
    if (error) return false;
    // The suffix bytes move to just after the longer prefix array.
    std::memmove(block + 2 * size_t{new_size}, block + 2 * size_t{old_size}, old_size);
    // The new prefix slots can be cleared only once the suffixes have left them: growing from 512
    // to 640 entries moves the suffixes from offset 1024 to 1280, then zeroes 1024 to 1279.
    std::memset(block + 2 * size_t{old_size}, 0, 2 * size_t{new_size - old_size});
    s->prefix = reinterpret_cast<uint16_t*>(block);
    s->suffix = block + 2 * size_t{new_size};
    s->prefix_size = new_size;
    return true;
}

// Produces up to out_size bytes into buffer (or discards them); returns how many.
uint32_t gh_lzwstate_io(GH_LzwState* s, uint8_t* buffer, uint32_t out_size) {
    uint32_t result = 0;
    if (out_size == 0) return 0;
    uint32_t old_code = s->old_code, old_char = s->old_char, in_code = s->in_code;
    auto end_data = [&] {
        s->phase = kPhaseEof;
        s->old_code = old_code;
        s->old_char = old_char;
        s->in_code = in_code;
        return result;
    };
    switch (s->phase) {
        case kPhaseStart: {
            uint8_t head;
            if (GH_Stream_Seek(s->source, 2) || GH_Stream_Read(s->source, &head, 1))
                return end_data();
            s->max_bits = head & 0x1F;
            s->block_mode = head & 0x80;
            // Widths outside 9..16 cannot be decoded.
            if (s->max_bits > kMaxBits || s->max_bits < kInitBits) return end_data();
            s->max_free = (1u << s->max_bits) - 256;
            s->num_bits = kInitBits;
            // In block mode code 256 is the clear code, so its entry is passed over and the first
            // string gets code 257.
            s->free_ent = s->block_mode ? 1 : 0;
            s->free_bits = kInitBits < s->max_bits ? 256 : s->max_free + 1;
            in_code = 0;
            const int32_t code = gh_lzwstate_get_code(s);
            if (code < 0 || code > 255) return end_data();
            if (buffer) buffer[result] = static_cast<uint8_t>(code);
            result++;
            old_code = old_char = static_cast<uint32_t>(code);
            s->phase = kPhaseCode;
            if (result >= out_size) break;
        }
            [[fallthrough]];
        case kPhaseCode:
        case kPhaseStack:
            for (;;) {
                if (s->phase == kPhaseCode) {
                    int32_t code = gh_lzwstate_get_code(s);
                    if (code < 0) return end_data();
                    if (s->block_mode && static_cast<uint32_t>(code) == kClearCode) {
                        // The code after a clear has no earlier string to extend and puts a filler
                        // into entry 0. That is the slot of code 256, which block mode does not
                        // look up, so real strings start at 257 again.
                        s->free_ent = 0;
                        s->buf_clear = 1;
                        old_code = old_char = 0;
                        continue;
                    }
                    uint32_t c = static_cast<uint32_t>(code);
                    in_code = c;
                    if (c >= 256) {
                        if (c - 256 > s->free_ent) return end_data();  // corrupt
                        // The code names the entry this very step will add: the previous string
                        // followed by its own first character. In block mode the bytes aaa can
                        // arrive as 97, 257: entry 1 is not there yet, so a is pushed and the walk
                        // goes on from old_code 97, giving aa.
                        if (c - 256 == s->free_ent) {
                            if (!push(s, old_char)) return end_data();
                            c = old_code;
                        }
                        // The walk runs from the last character to the first, and the stack turns
                        // them round. It ends because an entry's prefix is a lower code than its
                        // own.
                        while (c >= 256) {
                            if (!s->prefix || c - 256 >= s->prefix_size) return end_data();
                            if (!push(s, s->suffix[c - 256])) return end_data();
                            c = s->prefix[c - 256];
                        }
                    }
                    old_char = c;
                    if (!push(s, c)) return end_data();
                    s->phase = kPhaseStack;
                }
                while (s->stack_top > 0) {
                    // A full buffer stops here with the phase still kPhaseStack, so the next call
                    // goes on popping. The table entry is added only once the whole string is out.
                    if (result >= out_size) goto Exit;
                    const uint8_t b = s->stack[--s->stack_top];
                    if (buffer) buffer[result] = b;
                    result++;
                }
                if (s->free_ent < s->max_free) {
                    if (s->free_ent >= s->prefix_size && !prefix_grow(s)) return end_data();
                    s->prefix[s->free_ent] = static_cast<uint16_t>(old_code);
                    s->suffix[s->free_ent] = static_cast<uint8_t>(old_char);
                    s->free_ent++;
                }
                old_code = in_code;
                s->phase = kPhaseCode;
                if (result >= out_size) goto Exit;
            }
        case kPhaseEof:
            break;
    }
Exit:
    s->old_code = old_code;
    s->old_char = old_char;
    s->in_code = in_code;
    return result;
}

uint32_t gh_lzw_stream_io(GH_Stream stream, uint32_t pos, uint8_t* buffer, uint32_t count) {
    auto* zip = static_cast<GH_LZWFile*>(stream->descriptor.pointer);
    // Going back within the window only moves the cursor. Further back the string table cannot be
    // unwound, so decoding starts again from the header.
    if (pos < zip->pos) {
        const uint32_t delta = zip->pos - pos;
        if (delta <= static_cast<uint32_t>(zip->cursor - zip->buffer)) {
            zip->cursor -= delta;
            zip->pos -= delta;
        } else {
            if (GH_Stream_Seek(zip->source, 0)) return 0;
            gh_lzwstate_reset(&zip->lzw);
            zip->cursor = zip->limit = zip->buffer + kBufferSize;
            zip->pos = 0;
        }
    }
    if (pos > zip->pos) {
        uint32_t delta = pos - zip->pos;
        const auto avail = static_cast<uint32_t>(zip->limit - zip->cursor);
        if (delta > avail) delta = avail;
        zip->cursor += delta;
        zip->pos += delta;
        bool discarded = false;
        // Bytes beyond the window are decoded and dropped, because the table depends on them. With
        // the window ending at 4096, a request for position 10000 drops 4096 bytes, then 1808.
        while (zip->pos < pos) {
            uint32_t piece = pos - zip->pos;
            if (piece > kBufferSize) piece = kBufferSize;
            const uint32_t got = gh_lzwstate_io(&zip->lzw, nullptr, piece);
            zip->pos += got;
            discarded = true;
            if (got < piece) {
                zip->cursor = zip->limit = zip->buffer;
                return 0;
            }
        }
        // Nothing decoded here lies behind the cursor.
        if (discarded) zip->cursor = zip->limit = zip->buffer;
    }
    if (count == 0) return 0;
    return gh_window_take(zip, buffer, count, [zip] {
        zip->cursor = zip->buffer;
        const uint32_t n = gh_lzwstate_io(&zip->lzw, zip->buffer, kBufferSize);
        zip->limit = zip->buffer + n;
        return n != 0;
    });
}

void gh_lzw_stream_close(GH_Stream stream) {
    auto* zip = static_cast<GH_LZWFile*>(stream->descriptor.pointer);
    if (!zip) return;
    GH_Memory memory = zip->memory;
    gh_lzwstate_done(&zip->lzw);
    zip->source = nullptr;
    zip->stream = nullptr;
    gh_mem_free(memory, zip);
    stream->descriptor.pointer = nullptr;
}

}  // namespace

extern "C" {

GH_Error GH_Stream_OpenLZW(GH_Stream stream, GH_Stream source) {
    if (!stream || !source) return GH_Err_Invalid_Stream_Handle;
    // Checked before stream is cleared, so a source in another format leaves stream untouched.
    GH_Error error = GH_Stream_Seek(source, 0);
    if (!error) error = check_header(source);
    if (error) return error;

    std::memset(stream, 0, sizeof *stream);
    GH_Memory memory = source->memory;
    stream->memory = memory;
    auto* zip = static_cast<GH_LZWFile*>(gh_mem_alloc(memory, sizeof(GH_LZWFile), &error));
    if (error) return error;
    zip->source = source;
    zip->stream = stream;
    zip->memory = memory;
    zip->cursor = zip->limit = zip->buffer + kBufferSize;
    zip->pos = 0;
    error = GH_Stream_Seek(source, 0);
    if (!error) error = check_header(source);
    if (error) {
        gh_mem_free(memory, zip);
        return error;
    }
    gh_lzwstate_init(&zip->lzw, source);
    stream->descriptor.pointer = zip;
    stream->size = kStreamedSize;
    stream->pos = 0;
    stream->base = nullptr;
    stream->read = gh_lzw_stream_io;
    stream->close = gh_lzw_stream_close;
    return 0;
}

}  // extern "C"
