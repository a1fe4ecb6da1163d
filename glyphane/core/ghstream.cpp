// Streams: memory and callback streams, positioning, checked reads, frames with cursor reads,
// and the field-descriptor reader.
#include <cstring>

#include "core/ghobjs.h"

namespace {

// The first byte ends up most significant: 12 34 56 (hex) with width 3 gives 0x123456. The caller
// checks that the bytes exist, and width must stay at or below 4 to fit the result.
inline uint32_t peek_be(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks from the last byte down, so 12 34 56 (hex) gives 0x563412.
inline uint32_t peek_le(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Cursor read of width bytes inside the current frame; 0 when it does not fit.
uint32_t get_value(GH_Stream stream, int width, bool little) {
    // The cursor is null outside a frame, so a read there returns 0. A read that does not fit
    // leaves the cursor where it was, and comparing the remaining distance avoids forming a
    // pointer beyond the limit.
    uint8_t* p = stream->cursor;
    if (!p || stream->limit - p < width) return 0;
    stream->cursor = p + width;
    return little ? peek_le(p, width) : peek_be(p, width);
}

// Checked read of width bytes at pos, outside frames.
uint32_t read_value(GH_Stream stream, int width, bool little, GH_Error* error) {
    *error = 0;
    // Four bytes cover the widest value read here. p stays null until the bytes are known to be
    // there, which lets both kinds of stream share one failure test.
    uint8_t local[4];
    const uint8_t* p = nullptr;
    if (stream->read) {
        if (stream->read(stream, stream->pos, local, static_cast<uint32_t>(width)) ==
            static_cast<uint32_t>(width))
            p = local;
        else
            stream->read(stream, stream->pos, nullptr, 0);  // back to pos after a short read
    } else if (uint64_t{stream->pos} + static_cast<uint64_t>(width) <= stream->size) {
        // The test above adds in 64 bits, so a position near 0xFFFFFFFF cannot wrap round and pass
        // as a small offset.
        p = stream->base + stream->pos;
    }
    // pos has not been advanced at this point, so a failed read can be retried or followed by a
    // seek from the same place.
    if (!p) {
        *error = GH_Err_Invalid_Stream_Operation;
        return 0;
    }
    stream->pos += static_cast<uint32_t>(width);
    return little ? peek_le(p, width) : peek_be(p, width);
}

// Sign extension from an 8, 16 or 24-bit field.
inline uint32_t sign_extend(uint32_t v, int width) {
    if (width >= 4) return v;
    // Moves the field's sign bit to bit 31, then shifts back arithmetically. For width 2 the shift
    // is 16: 0xFFFE becomes 0xFFFE0000 and then 0xFFFFFFFE, which is -2.
    const int shift = 32 - 8 * width;
    return static_cast<uint32_t>(static_cast<int32_t>(v << shift) >> shift);
}

}  // namespace

// Close callback for a stream that owns its data: base must have come from stream->memory.
// Clearing close makes a second GH_Stream_Close do nothing.
void memory_stream_close(GH_Stream stream) noexcept {
    if (stream->base) gh_mem_free(stream->memory, stream->base);
    stream->base = nullptr;
    stream->size = 0;
    stream->close = nullptr;
}

extern "C" {

// The stream borrows base: close is null, so closing does not free the caller's buffer, which must
// outlive the stream. A null read is what marks a memory stream for the other functions here. The
// memory field is not set, so the caller has to supply it.
void GH_Stream_OpenMemory(GH_Stream stream, const uint8_t* base, uint32_t size) {
    stream->base = const_cast<uint8_t*>(base);
    stream->size = size;
    stream->pos = 0;
    stream->cursor = nullptr;
    stream->read = nullptr;
    stream->close = nullptr;
}

// The flags are tested in the order memory, pathname, stream, and the first match wins. *astream
// stays null on each failure after the argument check.
GH_Error GH_Stream_New(GH_Library library, const GH_Open_Args* args, GH_Stream* astream) {
    if (!astream) return GH_Err_Invalid_Argument;
    *astream = nullptr;
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!args) return GH_Err_Invalid_Argument;
    GH_Memory memory = library->memory;
    GH_Error error = 0;
    auto* stream = static_cast<GH_Stream>(gh_mem_alloc(memory, sizeof(GH_StreamRec), &error));
    if (error) return error;
    stream->memory = memory;
    if (args->flags & GH_OPEN_MEMORY) {
        // The range is checked before the cast to 32 bits, which would otherwise drop high bits
        // and turn 0x100000010 into 0x10.
        if (args->memory_size < 0 || args->memory_size > static_cast<ptrdiff_t>(0xFFFFFFFF)) {
            gh_mem_free(memory, stream);
            return GH_Err_Invalid_Argument;
        }
        GH_Stream_OpenMemory(stream, args->memory_base, static_cast<uint32_t>(args->memory_size));
    } else if (args->flags & GH_OPEN_PATHNAME) {
        error = GH_Stream_Open(stream, args->pathname);
        // The allocator is stored again after the open, whatever the open wrote to the record,
        // because GH_Stream_Free takes it from there.
        stream->memory = memory;
        if (error) {
            gh_mem_free(memory, stream);
            return error;
        }
    } else if ((args->flags & GH_OPEN_STREAM) && args->stream) {
        // The caller's own record is returned in this case, so the one allocated above is given
        // back. Such a record can be kept alive at the end by passing a nonzero external to
        // GH_Stream_Free.
        gh_mem_free(memory, stream);
        stream = args->stream;
        stream->memory = memory;
    } else {
        gh_mem_free(memory, stream);
        return GH_Err_Invalid_Argument;
    }
    *astream = stream;
    return 0;
}

void GH_Stream_Close(GH_Stream stream) {
    if (stream && stream->close) stream->close(stream);
}

void GH_Stream_Free(GH_Stream stream, int external) {
    if (!stream) return;
    // The allocator is read before the close callback runs, since the callback is free to alter
    // the record. With external set, the stream is closed but its record stays with the caller.
    GH_Memory memory = stream->memory;
    GH_Stream_Close(stream);
    if (!external) gh_mem_free(memory, stream);
}

GH_Error GH_Stream_Seek(GH_Stream stream, uint32_t pos) {
    // A callback called with count 0 is asked to seek, and a nonzero answer means failure. For
    // memory streams pos may equal size, the position just after the last byte. pos changes only
    // on success.
    if (stream->read) {
        if (stream->read(stream, pos, nullptr, 0)) return GH_Err_Invalid_Stream_Operation;
    } else if (pos > stream->size) {
        return GH_Err_Invalid_Stream_Operation;
    }
    stream->pos = pos;
    return 0;
}

GH_Error GH_Stream_Skip(GH_Stream stream, int32_t distance) {
    if (distance < 0) return GH_Err_Invalid_Stream_Operation;
    // The sum is made in 64 bits: 0xFFFFFFF0 plus 0x20 is refused instead of wrapping to 0x10.
    const uint64_t target = uint64_t{stream->pos} + static_cast<uint64_t>(distance);
    if (target > 0xFFFFFFFFu) return GH_Err_Invalid_Stream_Operation;
    return GH_Stream_Seek(stream, static_cast<uint32_t>(target));
}

uint32_t GH_Stream_Pos(GH_Stream stream) {
    return stream->pos;
}

GH_Error GH_Stream_ReadAt(GH_Stream stream, uint32_t pos, uint8_t* buffer, uint32_t count) {
    // Even a read of zero bytes fails when pos is at the end.
    if (pos >= stream->size) return GH_Err_Invalid_Stream_Operation;
    uint32_t read_bytes;
    if (stream->read) {
        read_bytes = stream->read(stream, pos, buffer, count);
    } else {
        read_bytes = stream->size - pos;
        if (read_bytes > count) read_bytes = count;
        if (read_bytes) std::memcpy(buffer, stream->base + pos, read_bytes);
    }
    // pos moves past whatever was read, also when the read is short: with size 10, pos 8 and count
    // 4, two bytes are copied, pos becomes 10 and an error is returned.
    stream->pos = pos + read_bytes;
    return read_bytes < count ? GH_Err_Invalid_Stream_Operation : 0;
}

GH_Error GH_Stream_Read(GH_Stream stream, uint8_t* buffer, uint32_t count) {
    return GH_Stream_ReadAt(stream, stream->pos, buffer, count);
}

// Like GH_Stream_Read, but a short read is no error: the caller gets the number of bytes and
// decides, and 0 means the end was reached or nothing could be read.
uint32_t GH_Stream_TryRead(GH_Stream stream, uint8_t* buffer, uint32_t count) {
    if (stream->pos >= stream->size) return 0;
    uint32_t read_bytes;
    if (stream->read) {
        read_bytes = stream->read(stream, stream->pos, buffer, count);
    } else {
        read_bytes = stream->size - stream->pos;
        if (read_bytes > count) read_bytes = count;
        if (read_bytes) std::memcpy(buffer, stream->base + stream->pos, read_bytes);
    }
    stream->pos += read_bytes;
    return read_bytes;
}

// Makes count bytes available to the cursor reads. A callback stream loads them into a heap buffer
// held in base; a memory stream points straight into its data. pos moves past the whole frame at
// once, so cursor reads do not change it.
GH_Error GH_Stream_EnterFrame(GH_Stream stream, int32_t count) {
    if (count < 0) return GH_Err_Invalid_Argument;
    const auto ucount = static_cast<uint32_t>(count);
    if (stream->read) {
        // Bounding the count by the stream size before allocating keeps a corrupt length from
        // requesting more memory than the data could fill.
        if (ucount > stream->size) return GH_Err_Invalid_Stream_Operation;
        GH_Error error = 0;
        if (ucount) {
            stream->base = static_cast<uint8_t*>(gh_mem_qalloc(stream->memory, count, &error));
            if (error) {
                stream->base = nullptr;
                return error;
            }
        }
        const uint32_t got = stream->read(stream, stream->pos, stream->base, ucount);
        // A zero count is a seek request: the callback answers 0 on success.
        if (got < ucount || (ucount == 0 && got != 0)) {
            gh_mem_free(stream->memory, stream->base);
            stream->base = nullptr;
            stream->cursor = nullptr;
            stream->limit = nullptr;
            // For a zero count got is a status and not a number of bytes, so it must not be added
            // to pos.
            if (ucount) stream->pos += got;
            return GH_Err_Invalid_Stream_Operation;
        }
        stream->cursor = stream->base;
        stream->limit = stream->base ? stream->base + ucount : nullptr;
        stream->pos += ucount;
        return 0;
    }
    // Subtracting after the first test cannot underflow: with size 100 and pos 90, a count of 10
    // fits and 11 does not. An empty frame at the very end is refused too.
    if (stream->pos >= stream->size || stream->size - stream->pos < ucount)
        return GH_Err_Invalid_Stream_Operation;
    stream->cursor = stream->base + stream->pos;
    stream->limit = stream->cursor + ucount;
    stream->pos += ucount;
    return 0;
}

void GH_Stream_ExitFrame(GH_Stream stream) {
    // Only a callback stream's base is a frame buffer. For a memory stream base is the whole data
    // and has to survive the frame.
    if (stream->read) {
        gh_mem_free(stream->memory, stream->base);
        stream->base = nullptr;
    }
    stream->cursor = nullptr;
    stream->limit = nullptr;
}

// Hands the frame over to the caller, who returns it through GH_Stream_ReleaseFrame with the same
// stream. On error *pbytes is left untouched.
GH_Error GH_Stream_ExtractFrame(GH_Stream stream, int32_t count, uint8_t** pbytes) {
    GH_Error error = GH_Stream_EnterFrame(stream, count);
    if (!error) {
        *pbytes = stream->cursor;
        // Dropping base passes ownership of the buffer on, so a later GH_Stream_ExitFrame does not
        // free it under the caller.
        if (stream->read) stream->base = nullptr;
        stream->cursor = nullptr;
        stream->limit = nullptr;
    }
    return error;
}

void GH_Stream_ReleaseFrame(GH_Stream stream, uint8_t** pbytes) {
    // Bytes from a memory stream point into its data and are not freed; the pointer is just
    // cleared.
    if (stream && stream->read) gh_mem_free(stream->memory, *pbytes);
    *pbytes = nullptr;
}

// The Get functions read at the frame cursor and have no error result: 0 may be a real value or a
// read that did not fit, so the frame must be entered with enough bytes.
uint8_t GH_Stream_GetChar(GH_Stream stream) {
    return static_cast<uint8_t>(get_value(stream, 1, false));
}
uint16_t GH_Stream_GetUShort(GH_Stream stream) {
    return static_cast<uint16_t>(get_value(stream, 2, false));
}
uint16_t GH_Stream_GetUShortLE(GH_Stream stream) {
    return static_cast<uint16_t>(get_value(stream, 2, true));
}
uint32_t GH_Stream_GetUOffset(GH_Stream stream) {
    return get_value(stream, 3, false);
}
uint32_t GH_Stream_GetULong(GH_Stream stream) {
    return get_value(stream, 4, false);
}
uint32_t GH_Stream_GetULongLE(GH_Stream stream) {
    return get_value(stream, 4, true);
}

// The Read functions work at pos, outside frames. Each call resets *error, so it must be checked
// after every read; a later success would hide an earlier failure.
uint8_t GH_Stream_ReadChar(GH_Stream stream, GH_Error* error) {
    return static_cast<uint8_t>(read_value(stream, 1, false, error));
}
uint16_t GH_Stream_ReadUShort(GH_Stream stream, GH_Error* error) {
    return static_cast<uint16_t>(read_value(stream, 2, false, error));
}
uint16_t GH_Stream_ReadUShortLE(GH_Stream stream, GH_Error* error) {
    return static_cast<uint16_t>(read_value(stream, 2, true, error));
}
uint32_t GH_Stream_ReadUOffset(GH_Stream stream, GH_Error* error) {
    return read_value(stream, 3, false, error);
}
uint32_t GH_Stream_ReadULong(GH_Stream stream, GH_Error* error) {
    return read_value(stream, 4, false, error);
}
uint32_t GH_Stream_ReadULongLE(GH_Stream stream, GH_Error* error) {
    return read_value(stream, 4, true, error);
}

// Every field is checked against the frame limit: a table whose fields pass the frame it
// declares fails with an error instead of reading beyond the data.
GH_Error GH_Stream_ReadFields(GH_Stream stream, const GH_Frame_Field* fields, void* record) {
    if (!fields || !stream) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    bool frame_accessed = false;
    // Works on a local copy that is stored back when the table ends normally. A table without a
    // start entry continues in the frame the caller has already entered.
    uint8_t* cursor = stream->cursor;
    auto* out = static_cast<uint8_t*>(record);
    for (;; ++fields) {
        const int op = fields->op;
        if (op == GH_FRAME_OP_START) {
            // For a start entry, offset holds the frame's byte count, not a place in the record.
            error = GH_Stream_EnterFrame(stream, fields->offset);
            if (error) break;
            frame_accessed = true;
            cursor = stream->cursor;
            continue;
        }
        if (op == GH_FRAME_OP_BYTES || op == GH_FRAME_OP_SKIP) {
            // For these two ops size is the number of bytes in the stream; a skip moves on without
            // touching the record.
            if (!cursor || stream->limit - cursor < fields->size) {
                error = GH_Err_Invalid_Stream_Operation;
                break;
            }
            if (op == GH_FRAME_OP_BYTES) std::memcpy(out + fields->offset, cursor, fields->size);
            cursor += fields->size;
            continue;
        }
        // Any op that is not a value op ends the table, and 10 and 11 do so although they lie
        // within the range. The stored cursor matters to a caller who entered the frame itself; a
        // frame opened here is closed below, which clears it.
        if (op < GH_FRAME_OP_BYTE || op > GH_FRAME_OP_OFF3_LE || op == 10 || op == 11) {
            stream->cursor = cursor;
            break;
        }
        int width;
        bool little;
        // The lowest bit of op selects signed values, so masking it lets both variants share a
        // width and byte order.
        switch (op & ~1) {
            case GH_FRAME_OP_BYTE:
                width = 1;
                little = false;
                break;
            case GH_FRAME_OP_USHORT_BE:
                width = 2;
                little = false;
                break;
            case GH_FRAME_OP_USHORT_LE:
                width = 2;
                little = true;
                break;
            case GH_FRAME_OP_ULONG_BE:
                width = 4;
                little = false;
                break;
            case GH_FRAME_OP_ULONG_LE:
                width = 4;
                little = true;
                break;
            case GH_FRAME_OP_UOFF3_BE:
                width = 3;
                little = false;
                break;
            default:
                width = 3;
                little = true;
                break;
        }
        if (!cursor || stream->limit - cursor < width) {
            error = GH_Err_Invalid_Stream_Operation;
            break;
        }
        uint32_t value = little ? peek_le(cursor, width) : peek_be(cursor, width);
        cursor += width;
        // Extension comes before the store because the record's field may be wider than the
        // stream's: a signed 2-byte 0xFFFE stored in 4 bytes must become 0xFFFFFFFE.
        if (op & 1) value = sign_extend(value, width);
        uint8_t* p = out + fields->offset;
        // Here size is the width of the record's field, not of the stream's. Any size other than 1
        // or 2 writes four bytes, so a 3-byte value needs a 4-byte field. Copying with memcpy asks
        // no alignment of the offset.
        if (fields->size == 1) {
            *p = static_cast<uint8_t>(value);
        } else if (fields->size == 2) {
            const auto v16 = static_cast<uint16_t>(value);
            std::memcpy(p, &v16, 2);
        } else {
            std::memcpy(p, &value, 4);
        }
    }
    if (frame_accessed) GH_Stream_ExitFrame(stream);
    return error;
}

}  // extern "C"
