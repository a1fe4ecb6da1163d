// Fuzz target of the "psaux" readers: the input as an AFM file (names to indices by a hash),
// then as PostScript clear text walked token by token, with each token loaded as every field
// type, read as token and number arrays and hexadecimal bytes, and stored in a PS table. The
// text is copied into a buffer of exactly its size so that reads past the limit are caught.
#include <cstddef>
#include <cstring>
#include <vector>

#include "postscript/psaux.h"
#include "suite/fuzz.h"

namespace {

// FNV-1a reduced to 0..4095; an empty name gives 3525. Different names may collide, which yields
// duplicate kerning pairs, and each index fits in 16 bits, as the sort key in parse_afm needs.
uint32_t hash_index(const char* name, size_t len, void*) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 16777619u;
    return h % 4096;
}

void parse_afm(GH_Memory memory, const uint8_t* data, size_t size) {
    AFM_ParserRec parser;
    if (afm_parser_init(&parser, memory, data, data + size) != 0) return;
    // Zeroed so that the checks and frees below also hold when parsing stops early; the parse
    // result is ignored.
    AFM_FontInfoRec info = {};
    parser.FontInfo = &info;
    parser.get_index = hash_index;
    afm_parser_parse(&parser);
    for (uint32_t i = 1; i < info.NumKernPair; ++i) {
        const AFM_KernPairRec& a = info.KernPairs[i - 1];
        const AFM_KernPairRec& b = info.KernPairs[i];
        // Pairs must be in ascending order of first then second index, duplicates allowed. Pair
        // (2, 5) has key 131077 and may precede (3, 0) with key 196608. Comparing neighbours is
        // enough to prove the whole array sorted.
        if (((a.index1 << 16) | a.index2) > ((b.index1 << 16) | b.index2)) __builtin_trap();
    }
    // Both arrays belong to the caller's info record and are freed here.
    gh_mem_free(memory, info.KernPairs);
    gh_mem_free(memory, info.TrackKerns);
    afm_parser_done(&parser);
}

// Destination for load_fields, which addresses its members by offsetof. The length of values
// matches the 16 in the field record there, so change the two together.
struct Target {
    int32_t number;
    uint8_t count;
    char* name;
    GH_BBox box;
    GH_Fixed values[16];
};

// Loads the same text once for each field type, choosing the member of Target that suits the type.
// A failed load is ignored, since the next one starts again from the same position.
void load_fields(PS_Parser parser, uint8_t* at, Target* targets, GH_Memory memory) {
    static const T1_FieldType kTypes[] = {
        T1_FIELD_TYPE_BOOL,       T1_FIELD_TYPE_INTEGER,       T1_FIELD_TYPE_FIXED,
        T1_FIELD_TYPE_FIXED_1000, T1_FIELD_TYPE_STRING,        T1_FIELD_TYPE_KEY,
        T1_FIELD_TYPE_BBOX,       T1_FIELD_TYPE_INTEGER_ARRAY, T1_FIELD_TYPE_FIXED_ARRAY,
    };
    void* objects[3] = {&targets[0], &targets[1], &targets[2]};
    for (const T1_FieldType type : kTypes) {
        T1_FieldRec field = {"X", T1_FIELD_LOCATION_FONT_DICT, type, nullptr, 0, 4,
                             16,  offsetof(Target, count),     1};
        switch (type) {
            case T1_FIELD_TYPE_STRING:
            case T1_FIELD_TYPE_KEY:
                field.offset = offsetof(Target, name);
                break;
            case T1_FIELD_TYPE_BBOX:
                field.offset = offsetof(Target, box);
                break;
            case T1_FIELD_TYPE_INTEGER_ARRAY:
            case T1_FIELD_TYPE_FIXED_ARRAY:
                field.offset = offsetof(Target, values);
                break;
            default:
                field.offset = offsetof(Target, number);
                break;
        }
        // The previous load may have moved the cursor.
        parser->cursor = at;
        if (type == T1_FIELD_TYPE_INTEGER_ARRAY || type == T1_FIELD_TYPE_FIXED_ARRAY)
            ps_parser_load_field_table(parser, &field, objects, 2, nullptr);
        else
            ps_parser_load_field(parser, &field, objects, 2, nullptr);
    }
    // Strings loaded into name are released after each token, because walk_text reuses the same
    // targets for the next one.
    for (int i = 0; i < 3; ++i) gh_free_ptr(memory, targets[i].name);
}

// Runs every reader from the start of the same token, putting the cursor back to that point before
// each, and only then skips the token to advance. At most 4096 tokens are walked.
void walk_text(GH_Memory memory, uint8_t* text, size_t size) {
    PS_ParserRec parser;
    ps_parser_init(&parser, text, text + size, memory);
    PS_TableRec table = {};
    if (ps_table_new(&table, 8, memory) != 0) return;
    Target targets[3] = {};
    for (int n = 0; n < 4096; ++n) {
        ps_parser_skip_spaces(&parser);
        if (parser.cursor >= parser.limit) break;
        uint8_t* const at = parser.cursor;

        T1_TokenRec tokens[4];
        int32_t num = 0;
        ps_parser_to_token_array(&parser, tokens, 4, &num);
        parser.cursor = at;
        GH_Fixed values[6];
        // The last argument cycles through 0 to 3 with the token number.
        ps_parser_to_fixed_array(&parser, 6, values, n % 4);
        parser.cursor = at;
        int16_t coords[6];
        ps_parser_to_coord_array(&parser, 6, coords);
        parser.cursor = at;
        uint8_t bytes[8];
        size_t num_bytes = 0;
        ps_parser_to_bytes(&parser, bytes, sizeof bytes, &num_bytes, n & 1);
        load_fields(&parser, at, targets, memory);

        parser.cursor = at;
        T1_TokenRec token;
        ps_parser_to_token(&parser, &token);
        if (token.type != T1_TOKEN_TYPE_NONE) {
            // The source is sometimes an earlier element inside the table's own block.
            const int slot = n % 8;
            // Taken when n % 4 is 3, so slot is 3 or 7 and the source is slot 2 or 6. If that slot
            // is still empty, the token itself is stored instead.
            if ((n & 3) == 3 && table.elements[(slot + 7) % 8])
                ps_table_add(&table, slot, table.elements[(slot + 7) % 8],
                             static_cast<ptrdiff_t>(table.lengths[(slot + 7) % 8]));
            else
                ps_table_add(&table, slot, token.start, token.limit - token.start);
        }
        parser.cursor = at;
        ps_parser_skip_PS_token(&parser);
        // A skip that makes no progress would repeat the same work until the token cap, so the
        // walk ends.
        if (parser.cursor == at) break;
    }
    ps_table_done(&table);
    ps_table_release(&table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GH_Memory memory = GH_New_Memory();
    if (!memory) return 0;
    // Both passes share this copy. The AFM pass takes it as const and runs first, so it sees the
    // input unchanged; walk_text gets a writable pointer.
    std::vector<uint8_t> text(data, data + size);
    parse_afm(memory, text.data(), text.size());
    walk_text(memory, text.data(), text.size());
    GH_Done_Memory(memory);
    return 0;
}
