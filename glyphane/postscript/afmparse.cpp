// Adobe Font Metrics reader: the font bounding box, ascender, descender, CID flag, track kerning
// and kerning pairs of a line-oriented AFM file in memory.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "postscript/psaux.h"
#include "postscript/psconv.h"

namespace {

// Keys in ASCII order; a key's token is its position.
constexpr const char* kAfmKeys[] = {
    "Ascender",
    "AxisLabel",
    "AxisType",
    "B",
    "BlendAxisTypes",
    "BlendDesignMap",
    "BlendDesignPositions",
    "C",
    "CC",
    "CH",
    "CapHeight",
    "CharWidth",
    "CharacterSet",
    "Characters",
    "Descender",
    "EncodingScheme",
    "EndAxis",
    "EndCharMetrics",
    "EndComposites",
    "EndDirection",
    "EndFontMetrics",
    "EndKernData",
    "EndKernPairs",
    "EndTrackKern",
    "EscChar",
    "FamilyName",
    "FontBBox",
    "FontName",
    "FullName",
    "IsBaseFont",
    "IsCIDFont",
    "IsFixedPitch",
    "IsFixedV",
    "ItalicAngle",
    "KP",
    "KPH",
    "KPX",
    "KPY",
    "L",
    "MappingScheme",
    "MetricsSets",
    "N",
    "Notice",
    "PCC",
    "StartAxis",
    "StartCharMetrics",
    "StartComposites",
    "StartDirection",
    "StartFontMetrics",
    "StartKernData",
    "StartKernPairs",
    "StartKernPairs0",
    "StartKernPairs1",
    "StartTrackKern",
    "StdHW",
    "StdVW",
    "TrackKern",
    "UnderlinePosition",
    "UnderlineThickness",
    "VV",
    "VVector",
    "Version",
    "W",
    "W0",
    "W0X",
    "W0Y",
    "W1",
    "W1X",
    "W1Y",
    "WX",
    "WY",
    "Weight",
    "WeightVector",
    "XHeight",
};
constexpr int kNumAfmKeys = sizeof kAfmKeys / sizeof kAfmKeys[0];
// Makes a change to the key list a deliberate one: adding or dropping a key stops the build until
// this number is updated.
static_assert(kNumAfmKeys == 74);
// One past the last valid position, so it can never equal the token of a listed key.
constexpr int kUnknown = kNumAfmKeys;

// Runs at compile time and wants the whole name, unlike tokenize, which accepts a prefix. A name
// missing from the table gives kUnknown and not a build error, so spell new enumerators exactly as
// listed.
constexpr int key_token(std::string_view name) {
    for (int i = 0; i < kNumAfmKeys; ++i) {
        if (name == kAfmKeys[i]) return i;
    }
    return kUnknown;
}

// The strict comparison rejects duplicates as well as disorder. tokenize depends on both: it scans
// one run of equal first letters, and within that run a key has to come before the longer keys
// that begin with it.
constexpr bool keys_sorted() {
    for (int i = 1; i < kNumAfmKeys; ++i) {
        if (!(std::string_view(kAfmKeys[i - 1]) < std::string_view(kAfmKeys[i]))) return false;
    }
    return true;
}
static_assert(keys_sorted());

// Constants rather than variables, so they can serve as case labels; they follow the table by
// themselves when keys are inserted.
enum : int {
    kAscender = key_token("Ascender"),
    kDescender = key_token("Descender"),
    kEndCharMetrics = key_token("EndCharMetrics"),
    kEndFontMetrics = key_token("EndFontMetrics"),
    kEndKernData = key_token("EndKernData"),
    kEndKernPairs = key_token("EndKernPairs"),
    kEndTrackKern = key_token("EndTrackKern"),
    kFontBBox = key_token("FontBBox"),
    kIsCIDFont = key_token("IsCIDFont"),
    kKP = key_token("KP"),
    kKPX = key_token("KPX"),
    kKPY = key_token("KPY"),
    kMetricsSets = key_token("MetricsSets"),
    kStartCharMetrics = key_token("StartCharMetrics"),
    kStartKernData = key_token("StartKernData"),
    kStartKernPairs = key_token("StartKernPairs"),
    kStartKernPairs0 = key_token("StartKernPairs0"),
    kStartTrackKern = key_token("StartTrackKern"),
    kTrackKern = key_token("TrackKern"),
};

// Shortest record lines that a key prefix ("K a b 1", "T 1 1 1 1 1") can spell: a count
// larger than the rest of the file could hold records for is cut to that many.
constexpr ptrdiff_t kMinPairLine = 7;
// Both minimums have to stay lower bounds. A larger value would make alloc_records reserve too
// little room, and parse_records would then reject records that really are in the file.
constexpr ptrdiff_t kMinTrackLine = 11;

// ---------------------------------------------------------------------------------------------
// Stream: words, strings and keys

bool is_afm_space(int c) {
    return c == ' ' || c == '\t';
}
bool is_afm_newline(int c) {
    return c == '\r' || c == '\n';
}

// The next byte, or -1 at the end of the data.
int next_byte(AFM_Stream s) {
    // At the limit the cursor stays put, so repeated calls keep returning -1 and never read past
    // the data.
    return s->cursor < s->limit ? *s->cursor++ : -1;
}

// Skips spaces; the first other byte is consumed and sets the status.
void skip_spaces(AFM_Stream s) {
    // The separator that set this status is already consumed. Reading on would take bytes from the
    // next column or line, so the status stays until next_key resets it.
    if (s->status >= AFM_STREAM_STATUS_EOC) return;
    for (;;) {
        const int c = next_byte(s);
        if (is_afm_space(c)) continue;
        if (is_afm_newline(c))
            s->status = AFM_STREAM_STATUS_EOL;
        else if (c == ';')
            s->status = AFM_STREAM_STATUS_EOC;
        else if (c == 0x1A || c < 0)
            s->status = AFM_STREAM_STATUS_EOF;
        return;
    }
}

// From the byte just consumed to the end of the line or file; a word (every value but a string)
// also ends at a space or a ';'. Null when the line (or, for a word, the column) has ended.
const char* read_item(AFM_Stream s, size_t* len, bool word) {
    skip_spaces(s);
    // The status values are ordered normal, end of column, end of line, end of file, and this
    // comparison relies on it. A string gets past an ended column because ';' is ordinary text to
    // it.
    if (s->status >= (word ? AFM_STREAM_STATUS_EOC : AFM_STREAM_STATUS_EOL)) return nullptr;
    // skip_spaces has already consumed the first byte of the item, so the item starts one byte
    // back.
    const uint8_t* const start = s->cursor - 1;
    const uint8_t* end;
    for (;;) {
        // Taken before each read so that the terminator is left out. For "KP a" the space is read
        // at offset 2, so end is at 2 and the length is 2. It also holds at the end of the data,
        // where the cursor does not move.
        end = s->cursor;
        const int c = next_byte(s);
        // A space leaves the status normal, so the next call goes on with the following word of
        // the same column.
        if (word && is_afm_space(c)) break;
        if (is_afm_newline(c)) {
            s->status = AFM_STREAM_STATUS_EOL;
        } else if (word && c == ';') {
            s->status = AFM_STREAM_STATUS_EOC;
        } else if (c == 0x1A || c < 0) {
            s->status = AFM_STREAM_STATUS_EOF;
        } else {
            continue;
        }
        break;
    }
    *len = static_cast<size_t>(end - start);
    // Points into the file data and has no terminating NUL; use it only together with the length.
    return reinterpret_cast<const char*>(start);
}

// The first word of the next non-empty line; null when the file has ended.
const char* next_key(AFM_Stream s, size_t* len) {
    size_t ignored;
    // Drops what the previous record left unread, so callers need not consume a whole line. When
    // the line end has been consumed already, skipping here would lose the next line.
    if (s->status < AFM_STREAM_STATUS_EOL) read_item(s, &ignored, false);
    for (;;) {
        s->status = AFM_STREAM_STATUS_NORMAL;
        const char* key = read_item(s, len, true);
        // An empty line ends before any word. The '\n' of a "\r\n" pair looks like such a line
        // too, so both line endings work.
        if (!key && s->status == AFM_STREAM_STATUS_EOL) continue;
        return key;
    }
}

// A key matches the first table entry that starts with it.
int tokenize(const char* key, size_t len) {
    int n = 0;
    while (n < kNumAfmKeys && kAfmKeys[n][0] != key[0]) ++n;
    // Stays inside the run of entries sharing the first letter, which the sorted table keeps
    // together.
    for (; n < kNumAfmKeys && kAfmKeys[n][0] == key[0]; ++n) {
        // Compares only the key's own length, so "KPX" fails on "KP" and "KPH" and then matches
        // "KPX". A full key wins over longer ones because it sorts first: "StartKernPairs" is met
        // before "StartKernPairs0".
        if (std::strncmp(kAfmKeys[n], key, len) == 0) return n;
    }
    return kUnknown;
}

// Three outcomes: a table position, kUnknown for an unlisted key, or -1 when there is no further
// key. Loops testing for >= 0 therefore run on over unknown keys.
int next_token(AFM_Parser parser) {
    size_t len;
    const char* key = next_key(parser->stream, &len);
    return key ? tokenize(key, len) : -1;
}

// ---------------------------------------------------------------------------------------------
// Values

enum ValueType { kString, kName, kFixed, kInteger, kBool, kIndex };

// The caller sets type before read_vals, which uses it to choose both the conversion and the union
// member to fill.
struct AfmValue {
    ValueType type;
    union {
        char* s;
        GH_Fixed f;
        int32_t i;
        bool b;
        uint32_t index;
    } u;
};

// Matches the longest record read here, a track kerning line with five values.
constexpr int kMaxValues = 5;

// Reads up to n values of the given types; returns how many were read.
int read_vals(AFM_Parser parser, AfmValue* vals, int n) {
    if (n > kMaxValues) return 0;
    int i = 0;
    for (; i < n; ++i) {
        AfmValue* v = &vals[i];
        size_t len;
        // A string runs to the end of its line, so no other value can follow it there; the other
        // types stop at a space or ';'.
        const char* str = read_item(parser->stream, &len, v->type != kString);
        // Entries from here on are left unset, so callers compare the returned count before using
        // them.
        if (!str) break;
        const auto* p = reinterpret_cast<const uint8_t*>(str);
        switch (v->type) {
            case kString:
            case kName: {
                GH_Error error = 0;
                v->u.s = static_cast<char*>(
                    gh_mem_qalloc(parser->memory, static_cast<ptrdiff_t>(len) + 1, &error));
                if (v->u.s) {
                    std::memcpy(v->u.s, str, len);
                    v->u.s[len] = 0;
                }
                break;
            }
            case kFixed:
                v->u.f = PS_Conv_ToFixed(&p, p + len, 0);
                break;
            case kInteger:
                v->u.i = PS_Conv_ToInt(&p, p + len);
                break;
            case kBool:
                // Only the exact lower-case word counts as true; "True" or "1" gives false without
                // an error.
                v->u.b = len == 4 && std::memcmp(str, "true", 4) == 0;
                break;
            case kIndex:
                // The name is not NUL-terminated, so the callback gets its length as well. Without
                // a callback every name becomes index 0.
                v->u.index = parser->get_index ? parser->get_index(str, len, parser->user_data) : 0;
                break;
        }
    }
    return i;
}

GH_Error read_int(AFM_Parser parser, int32_t* value) {
    AfmValue v;
    v.type = kInteger;
    // On failure the caller's value is left untouched.
    if (read_vals(parser, &v, 1) != 1) return GH_Err_Syntax_Error;
    *value = v.u.i;
    return 0;
}

// Room for the declared number of records, cut to what the rest of the file can hold.
template <typename T>
GH_Error alloc_records(AFM_Parser parser, T** array, uint32_t count, ptrdiff_t min_line,
                       uint32_t* capacity) {
    gh_free_ptr(parser->memory, *array);  // a repeated section replaces the earlier one
    const AFM_Stream s = parser->stream;
    // The added 1 covers the rounding down and keeps the room above zero. With 100 bytes left and
    // a minimum of 7 it is 100 / 7 + 1 = 15, so a declared count of 1000000 reserves only 15
    // records.
    const auto fit = static_cast<uint64_t>((s->limit - s->cursor) / min_line + 1);
    *capacity = fit < count ? static_cast<uint32_t>(fit) : count;
    // Only a declared count of 0 gets here; no array is needed then, and any record line that
    // follows is an error.
    if (*capacity == 0) return 0;
    GH_Error error = 0;
    *array = gh_new_array<T>(parser->memory, *capacity, &error);
    return error;
}

// Record lines after a count, up to end_key, EndKernData or EndFontMetrics; unknown keys are
// skipped. read(token, record) reads one line and is false for a short line or another key.
template <typename T, typename Read>
GH_Error parse_records(AFM_Parser parser, T** array, uint32_t* num, ptrdiff_t min_line, int end_key,
                       Read read) {
    int32_t count;
    if (read_int(parser, &count)) return GH_Err_Syntax_Error;
    *num = static_cast<uint32_t>(count);
    // The count was read as signed, so -1 has become 4294967295 by now. The capacity, not the
    // count, is what bounds the writes into the array.
    uint32_t capacity = 0;
    if (GH_Error error = alloc_records(parser, array, *num, min_line, &capacity)) return error;
    uint32_t n = 0;
    for (int token; (token = next_token(parser)) >= 0;) {
        // Fewer records than declared are accepted, and the stored count drops to those read: a
        // count of 10 followed by 7 lines gives 7. The closing key is consumed here and not handed
        // back.
        if (token == end_key || token == kEndKernData || token == kEndFontMetrics) {
            *num = n;
            return 0;
        }
        // The rest of an unknown line is dropped by the next next_key call. A listed key that does
        // not belong here goes on to read and fails there.
        if (token == kUnknown) continue;
        // More lines than the count (which the text-sized room never exceeds) fail.
        if (n >= *num || n >= capacity || !read(token, &(*array)[n])) return GH_Err_Syntax_Error;
        ++n;
    }
    // The data ran out before a closing key, which counts as a damaged section even if all the
    // declared records were read.
    return GH_Err_Syntax_Error;
}

GH_Error parse_track_kern(AFM_Parser parser) {
    AFM_FontInfo fi = parser->FontInfo;
    return parse_records(parser, &fi->TrackKerns, &fi->NumTrackKern, kMinTrackLine, kEndTrackKern,
                         [parser](int token, AFM_TrackKernRec* track) {
                             if (token != kTrackKern) return false;
                             AfmValue v[5];
                             // The first value is an integer and the other four are fixed-point;
                             // they fill the record in the order they stand on the line.
                             v[0].type = kInteger;
                             for (int i = 1; i < 5; ++i) v[i].type = kFixed;
                             // All five values are required, as no default exists for a missing
                             // one.
                             if (read_vals(parser, v, 5) < 5) return false;
                             *track = {v[0].u.i, v[1].u.f, v[2].u.f, v[3].u.f, v[4].u.f};
                             return true;
                         });
}

int compare_kern_pairs(const void* a, const void* b) {
    const auto* pa = static_cast<const AFM_KernPairRec*>(a);
    const auto* pb = static_cast<const AFM_KernPairRec*>(b);
    // The first index fills the high half and the second the low half, so pairs sort by first
    // glyph and then by second: (3, 5) gives 3 * 65536 + 5 = 196613. The order holds for indices
    // up to 0xFFFF, and a binary search over the array has to build the same key.
    const uint32_t ka = (pa->index1 << 16) | pa->index2;
    const uint32_t kb = (pb->index1 << 16) | pb->index2;
    // Compares instead of subtracting, as the difference of two unsigned 32-bit keys does not fit
    // the int result.
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

GH_Error parse_kern_pairs(AFM_Parser parser) {
    AFM_FontInfo fi = parser->FontInfo;
    const GH_Error error = parse_records(
        parser, &fi->KernPairs, &fi->NumKernPair, kMinPairLine, kEndKernPairs,
        [parser](int token, AFM_KernPairRec* pair) {
            // KPH is in the key table but not accepted here, so such a line fails the section and
            // is not skipped.
            if (token != kKP && token != kKPX && token != kKPY) return false;
            AfmValue v[4];
            v[0].type = kIndex;
            v[1].type = kIndex;
            v[2].type = kInteger;
            v[3].type = kInteger;
            const int r = read_vals(parser, v, 4);
            // Two names and one number are the least a pair needs; the fourth value exists only
            // for KP.
            if (r < 3) return false;
            pair->index1 = v[0].u.index;
            pair->index2 = v[1].u.index;
            // The third value is x except for KPY, where it is y. "KP A V -50 10" gives (-50, 10),
            // "KPX A V -50" gives (-50, 0) and "KPY A V -50" gives (0, -50).
            pair->x = token == kKPY ? 0 : v[2].u.i;
            pair->y = token == kKPY ? v[2].u.i : token == kKP && r == 4 ? v[3].u.i : 0;
            return true;
        });
    // Sorts only the records actually read, as parse_records has lowered the count by now. qsort
    // is not stable, so the order of duplicate pairs is not fixed.
    if (!error && fi->NumKernPair > 1)
        std::qsort(fi->KernPairs, fi->NumKernPair, sizeof(AFM_KernPairRec), compare_kern_pairs);
    return error;
}

GH_Error parse_kern_data(AFM_Parser parser) {
    for (int token; (token = next_token(parser)) >= 0;) {
        switch (token) {
            case kStartTrackKern:
                if (GH_Error error = parse_track_kern(parser)) return error;
                break;
            case kStartKernPairs:
            // StartKernPairs1, the list for the second writing direction, is a listed key without
            // a case, so it ends in the default branch as an error.
            case kStartKernPairs0:
                if (GH_Error error = parse_kern_pairs(parser)) return error;
                break;
            case kEndKernData:
            case kEndFontMetrics:
                return 0;
            case kUnknown:
                break;
            default:
                // Listed keys that do not belong in kerning data fail here, while unlisted ones
                // are ignored above.
                return GH_Err_Syntax_Error;
        }
    }
    return GH_Err_Syntax_Error;
}

// Drops both kerning arrays together with their counts, so that no count outlives its array. The
// bounding box, ascender and descender keep whatever was read.
void clean_up(AFM_Parser parser) {
    AFM_FontInfo fi = parser->FontInfo;
    gh_free_ptr(parser->memory, fi->TrackKerns);
    gh_free_ptr(parser->memory, fi->KernPairs);
    fi->NumTrackKern = 0;
    fi->NumKernPair = 0;
    fi->IsCIDFont = false;
}

// Reads one or more fixed values into out; false when fewer were present.
bool read_fixed(AFM_Parser parser, GH_Fixed* out, int n) {
    // Room for the four numbers of a bounding box, which makes 4 the largest n a caller may pass.
    AfmValue v[4];
    for (int i = 0; i < n; ++i) v[i].type = kFixed;
    // Tested before anything is copied, so a short line leaves out unchanged.
    if (read_vals(parser, v, n) != n) return false;
    for (int i = 0; i < n; ++i) out[i] = v[i].u.f;
    return true;
}

}  // namespace

GH_Error afm_parser_init(AFM_Parser parser, GH_Memory memory, const uint8_t* base,
                         const uint8_t* limit) noexcept {
    GH_Error error = 0;
    auto* stream = static_cast<AFM_Stream>(gh_mem_alloc(memory, sizeof(AFM_StreamRec), &error));
    // On failure the parser record has not been written yet, so there is nothing to release.
    if (error) return error;
    // The bytes are not copied: base up to limit has to stay valid while the parser is in use.
    stream->base = base;
    stream->cursor = base;
    stream->limit = limit;
    stream->status = AFM_STREAM_STATUS_EOL;  // the first key needs no line skipped
    parser->memory = memory;
    parser->stream = stream;
    // The caller sets FontInfo after this call and before afm_parser_parse, which rejects a null
    // one. get_index and user_data are cleared here too, so setting them earlier has no effect.
    parser->FontInfo = nullptr;
    parser->get_index = nullptr;
    parser->user_data = nullptr;
    return 0;
}

void afm_parser_done(AFM_Parser parser) noexcept {
    // Releases the stream record only. The kerning arrays hang off FontInfo and remain with its
    // owner.
    gh_free_ptr(parser->memory, parser->stream);
}

GH_Error afm_parser_parse(AFM_Parser parser) noexcept {
    AFM_FontInfo fi = parser->FontInfo;
    if (!fi) return GH_Err_Invalid_Argument;
    size_t len;
    const char* key = next_key(parser->stream, &len);
    // Compares the full 16 characters rather than using tokenize, which would also accept a
    // shortened key such as "StartF".
    if (!key || len != 16 || std::memcmp(key, "StartFontMetrics", 16) != 0)
        return GH_Err_Unknown_File_Format;

    GH_Error result = GH_Err_Syntax_Error;
    for (int token; (token = next_token(parser)) >= 0;) {
        switch (token) {
            case kMetricsSets: {
                int32_t sets;
                if (read_int(parser, &sets)) goto Fail;
                // The sets 0 and 2 include the horizontal writing direction; 1 has vertical
                // metrics alone, which this reader does not handle.
                if (sets != 0 && sets != 2) {
                    result = GH_Err_Unimplemented_Feature;
                    goto Fail;
                }
                break;
            }
            case kIsCIDFont: {
                AfmValue v;
                v.type = kBool;
                if (read_vals(parser, &v, 1) != 1) goto Fail;
                fi->IsCIDFont = v.u.b;
                break;
            }
            case kFontBBox: {
                GH_Fixed box[4];
                // All four numbers are needed; they go through a local array so that a short line
                // leaves the stored box as it was.
                if (!read_fixed(parser, box, 4)) goto Fail;
                fi->FontBBox = {box[0], box[1], box[2], box[3]};
                break;
            }
            case kAscender:
                if (!read_fixed(parser, &fi->Ascender, 1)) goto Fail;
                break;
            case kDescender:
                if (!read_fixed(parser, &fi->Descender, 1)) goto Fail;
                break;
            case kStartCharMetrics: {
                int32_t n;
                if (read_int(parser, &n)) goto Fail;
                // Character metrics are counted off and not read: each next_token call drops the
                // rest of the line before. A count of zero or less skips nothing here and leaves
                // the work to the loop below.
                for (int32_t i = 0; i < n; ++i) {
                    if (next_token(parser) < 0) return GH_Err_Syntax_Error;
                }
                // Passes over further lines up to the closing key, whatever they contain.
                for (;;) {
                    const int t = next_token(parser);
                    if (t < 0) return GH_Err_Syntax_Error;
                    if (t == kEndCharMetrics || t == kEndFontMetrics) break;
                }
                result = 0;
                break;
            }
            case kStartKernData:
                result = parse_kern_data(parser);
                // Kerning data is the last section used, so a good one ends the parse and anything
                // after it is not read.
                if (result == 0) return 0;
                // Passes on the code from parse_kern_data, which may be an allocation error as
                // well as a syntax error.
                goto Fail;
            case kEndFontMetrics:
                // A file without kerning data is valid and ends here.
                return 0;
            // Keys without a case, listed or not, are skipped, and next_key drops the rest of
            // their line.
            default:
                break;
        }
    }

Fail:
    clean_up(parser);
    return result;
}

const AFM_Parser_Funcs afm_parser_funcs = {afm_parser_init, afm_parser_done, afm_parser_parse};
