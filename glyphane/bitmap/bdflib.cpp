// BDF parser: a line reader over the stream, three line handlers (header, properties, glyphs)
// that fill a BDF_Font, and the property tables the driver queries by name.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitmap/bdf.h"

namespace {

// Loads a BDF text font in one pass over a stream. bdf_load_font sets up a BDF_Parser, and
// read_lines cuts the stream into lines and hands them to the current handler, first parse_start,
// then parse_properties when the file has such a block, then parse_glyphs. A handler moves the
// parse on by storing its successor through next, and the flags in BDF_Parser record which
// keywords have been seen, so a line that comes too early is refused. Properties go through two
// hash tables, one from name to definition and one from name to the value set in this font. On
// failure the partly built font is torn down through bdf_free_font, so counts and pointers in
// BDF_Font must stay consistent after each step.
constexpr uint32_t kMaxEncoding = 0x110000;
// The buffer doubles from 1024 up to 65536 bytes, six doublings; a line that fills the largest
// buffer without a line end fails the load.
constexpr size_t kLineBufferStart = 1024;
constexpr size_t kLineBufferMax = 65536;
constexpr size_t kHashStartSize = 241;
// About a third of 241, the same load that hash_rehash keeps. The 83 predefined names exceed it,
// so filling the definition table makes it grow once, at the 81st insert.
constexpr size_t kHashStartLimit = 80;
constexpr size_t kListCap = 0x1FFFFFFF;
// Result of a handler that wants the same line passed to the handler it switched to.
constexpr GH_Error kPassLineOn = -1;
// Fewest bytes of text that describe a property (a name and a line end) and an encoded glyph (its
// ENCODING line); counts are trimmed to what the rest of the file could hold before allocation.
constexpr uint32_t kMinPropertyBytes = 2;
// "ENCODING 0" plus its line end is 8 + 1 + 1 + 1 = 11 bytes.
constexpr uint32_t kMinGlyphBytes = 11;

// The predefined properties, under their row index in every font's definition table.
constexpr BDF_PropertyDef kBdfProperties[] = {
    {"ADD_STYLE_NAME", BDF_ATOM, 1},
    {"AVERAGE_WIDTH", BDF_INTEGER, 1},
    {"AVG_CAPITAL_WIDTH", BDF_INTEGER, 1},
    {"AVG_LOWERCASE_WIDTH", BDF_INTEGER, 1},
    {"CAP_HEIGHT", BDF_INTEGER, 1},
    {"CHARSET_COLLECTIONS", BDF_ATOM, 1},
    {"CHARSET_ENCODING", BDF_ATOM, 1},
    {"CHARSET_REGISTRY", BDF_ATOM, 1},
    {"COMMENT", BDF_ATOM, 1},
    {"COPYRIGHT", BDF_ATOM, 1},
    {"DEFAULT_CHAR", BDF_CARDINAL, 1},
    {"DESTINATION", BDF_CARDINAL, 1},
    {"DEVICE_FONT_NAME", BDF_ATOM, 1},
    {"END_SPACE", BDF_INTEGER, 1},
    {"FACE_NAME", BDF_ATOM, 1},
    {"FAMILY_NAME", BDF_ATOM, 1},
    {"FIGURE_WIDTH", BDF_INTEGER, 1},
    {"FONT", BDF_ATOM, 1},
    {"FONTNAME_REGISTRY", BDF_ATOM, 1},
    {"FONT_ASCENT", BDF_INTEGER, 1},
    {"FONT_DESCENT", BDF_INTEGER, 1},
    {"FOUNDRY", BDF_ATOM, 1},
    {"FULL_NAME", BDF_ATOM, 1},
    {"ITALIC_ANGLE", BDF_INTEGER, 1},
    {"MAX_SPACE", BDF_INTEGER, 1},
    {"MIN_SPACE", BDF_INTEGER, 1},
    {"NORM_SPACE", BDF_INTEGER, 1},
    {"NOTICE", BDF_ATOM, 1},
    {"PIXEL_SIZE", BDF_INTEGER, 1},
    {"POINT_SIZE", BDF_INTEGER, 1},
    {"QUAD_WIDTH", BDF_INTEGER, 1},
    {"RAW_ASCENT", BDF_INTEGER, 1},
    {"RAW_AVERAGE_WIDTH", BDF_INTEGER, 1},
    {"RAW_AVG_CAPITAL_WIDTH", BDF_INTEGER, 1},
    {"RAW_AVG_LOWERCASE_WIDTH", BDF_INTEGER, 1},
    {"RAW_CAP_HEIGHT", BDF_INTEGER, 1},
    {"RAW_DESCENT", BDF_INTEGER, 1},
    {"RAW_END_SPACE", BDF_INTEGER, 1},
    {"RAW_FIGURE_WIDTH", BDF_INTEGER, 1},
    {"RAW_MAX_SPACE", BDF_INTEGER, 1},
    {"RAW_MIN_SPACE", BDF_INTEGER, 1},
    {"RAW_NORM_SPACE", BDF_INTEGER, 1},
    {"RAW_PIXEL_SIZE", BDF_INTEGER, 1},
    {"RAW_POINT_SIZE", BDF_INTEGER, 1},
    {"RAW_PIXELSIZE", BDF_INTEGER, 1},
    {"RAW_POINTSIZE", BDF_INTEGER, 1},
    {"RAW_QUAD_WIDTH", BDF_INTEGER, 1},
    {"RAW_SMALL_CAP_SIZE", BDF_INTEGER, 1},
    {"RAW_STRIKEOUT_ASCENT", BDF_INTEGER, 1},
    {"RAW_STRIKEOUT_DESCENT", BDF_INTEGER, 1},
    {"RAW_SUBSCRIPT_SIZE", BDF_INTEGER, 1},
    {"RAW_SUBSCRIPT_X", BDF_INTEGER, 1},
    {"RAW_SUBSCRIPT_Y", BDF_INTEGER, 1},
    {"RAW_SUPERSCRIPT_SIZE", BDF_INTEGER, 1},
    {"RAW_SUPERSCRIPT_X", BDF_INTEGER, 1},
    {"RAW_SUPERSCRIPT_Y", BDF_INTEGER, 1},
    {"RAW_UNDERLINE_POSITION", BDF_INTEGER, 1},
    {"RAW_UNDERLINE_THICKNESS", BDF_INTEGER, 1},
    {"RAW_X_HEIGHT", BDF_INTEGER, 1},
    {"RELATIVE_SETWIDTH", BDF_CARDINAL, 1},
    {"RELATIVE_WEIGHT", BDF_CARDINAL, 1},
    {"RESOLUTION", BDF_INTEGER, 1},
    {"RESOLUTION_X", BDF_CARDINAL, 1},
    {"RESOLUTION_Y", BDF_CARDINAL, 1},
    {"SETWIDTH_NAME", BDF_ATOM, 1},
    {"SLANT", BDF_ATOM, 1},
    {"SMALL_CAP_SIZE", BDF_INTEGER, 1},
    {"SPACING", BDF_ATOM, 1},
    {"STRIKEOUT_ASCENT", BDF_INTEGER, 1},
    {"STRIKEOUT_DESCENT", BDF_INTEGER, 1},
    {"SUBSCRIPT_SIZE", BDF_INTEGER, 1},
    {"SUBSCRIPT_X", BDF_INTEGER, 1},
    {"SUBSCRIPT_Y", BDF_INTEGER, 1},
    {"SUPERSCRIPT_SIZE", BDF_INTEGER, 1},
    {"SUPERSCRIPT_X", BDF_INTEGER, 1},
    {"SUPERSCRIPT_Y", BDF_INTEGER, 1},
    {"UNDERLINE_POSITION", BDF_INTEGER, 1},
    {"UNDERLINE_THICKNESS", BDF_INTEGER, 1},
    {"WEIGHT", BDF_CARDINAL, 1},
    {"WEIGHT_NAME", BDF_ATOM, 1},
    {"X_HEIGHT", BDF_INTEGER, 1},
    {"_MULE_BASELINE_OFFSET", BDF_INTEGER, 1},
    {"_MULE_RELATIVE_COMPOSE", BDF_INTEGER, 1},
};
constexpr size_t kNumBdfProperties = sizeof kBdfProperties / sizeof kBdfProperties[0];
// Definition indices below this count mean rows of the table above, and indices from it upwards
// mean user_props, so the two ranges meet without a gap: 82 is the last row and 83 is
// user_props[0].
static_assert(kNumBdfProperties == 83);

// Masks of the last byte of a row by (width x bpp) mod 8.
constexpr uint8_t kNibbleMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

// The shared empty string that the splitter puts in place of empty fields.
char empty[1] = {0};

// ---------------------------------------------------------------------------------------------
// Hash tables: h = h * 31 + c over signed bytes, probing downward from h mod size.

size_t hash_of(const char* key) {
    // Bytes are widened as signed, so the hash is the same whether plain char is signed or not.
    // "AB" gives 65 * 31 + 66 = 2081, which is slot 153 in a table of 241.
    uint32_t h = 0;
    for (const char* p = key; *p; ++p)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

// Returns the address of the slot that holds key, or of the empty slot where it belongs, so lookup
// and insert share one search. The loop ends only at a match or a null slot; the limit on used
// entries is what guarantees that a null slot exists. Removing a single node would break the probe
// chains that run through its slot.
BDF_HashNode** hash_bucket(const char* key, BDF_HashTable* ht) {
    size_t slot = hash_of(key) % ht->size;
    for (;;) {
        BDF_HashNode* node = ht->table[slot];
        if (!node) return &ht->table[slot];
        if (node->key[0] == key[0] && std::strcmp(node->key, key) == 0) return &ht->table[slot];
        // Probing runs downwards and wraps from slot 0 to the last slot.
        slot = slot == 0 ? ht->size - 1 : slot - 1;
    }
}

GH_Error hash_init(BDF_HashTable* ht, GH_Memory memory) {
    GH_Error error = 0;
    ht->size = kHashStartSize;
    ht->limit = kHashStartLimit;
    ht->used = 0;
    // The slots have to arrive as null, because hash_bucket takes null to mean free.
    ht->table = gh_new_array<BDF_HashNode*>(memory, static_cast<ptrdiff_t>(ht->size), &error);
    return error;
}

// Doubles the table, for example from 241 slots with limit 80 to 482 with limit 160. Nodes keep
// their addresses, but slot addresses from the old table become invalid.
GH_Error hash_rehash(BDF_HashTable* ht, GH_Memory memory) {
    BDF_HashNode** old = ht->table;
    const size_t old_size = ht->size;
    GH_Error error = 0;
    BDF_HashNode** grown =
        gh_new_array<BDF_HashNode*>(memory, static_cast<ptrdiff_t>(old_size * 2), &error);
    // Nothing in ht has changed yet, so a failed allocation leaves the old table usable.
    if (error) return error;
    ht->table = grown;
    ht->size = old_size * 2;
    ht->limit = ht->size / 3;
    // The new table and size must already be in ht, since hash_bucket searches by them; positions
    // depend on the size, so nodes cannot simply be copied slot by slot.
    for (size_t i = 0; i < old_size; ++i)
        if (old[i]) *hash_bucket(old[i]->key, ht) = old[i];
    gh_mem_free(memory, old);
    return 0;
}

// Stores the key pointer without copying the text, so the string must outlive the table. The
// callers pass names from kBdfProperties or the duplicated names in user_props, not text in the
// line buffer. An existing key only gets new data.
GH_Error hash_insert(const char* key, size_t data, BDF_HashTable* ht, GH_Memory memory) {
    BDF_HashNode** bp = hash_bucket(key, ht);
    if (*bp) {
        (*bp)->data = data;
        return 0;
    }
    if (ht->used >= ht->limit) {
        if (GH_Error error = hash_rehash(ht, memory)) return error;
        // The slot found earlier lies in the table that the rehash has just freed.
        bp = hash_bucket(key, ht);
    }
    GH_Error error = 0;
    auto* node = static_cast<BDF_HashNode*>(gh_mem_alloc(memory, sizeof(BDF_HashNode), &error));
    if (error) return error;
    node->key = key;
    node->data = data;
    *bp = node;
    ht->used++;
    return 0;
}

BDF_HashNode* hash_lookup(const char* key, BDF_HashTable* ht) {
    if (!ht->table) return nullptr;
    return *hash_bucket(key, ht);
}

// Frees the nodes and the table but not the keys, which belong to the definitions.
void hash_free(BDF_HashTable* ht, GH_Memory memory) {
    if (!ht->table) return;
    for (size_t i = 0; i < ht->size; ++i) gh_mem_free(memory, ht->table[i]);
    gh_free_ptr(memory, ht->table);
    ht->size = ht->used = 0;
}

// ---------------------------------------------------------------------------------------------
// Line splitting

struct BDF_List {
    // Pointers into the line being split, or to the shared empty string. They are valid only while
    // that line's storage is, and the next split overwrites them.
    char** field;
    size_t size;
    // Excludes the null pointer that list_split stores after the last field.
    size_t used;
    GH_Memory memory;
};

// Grows by half plus five, so that splitting rarely reallocates: a first field asks for 1 and gets
// 1 + 0 + 5 = 6 slots, a seventh asks for 7 and gets 7 + 3 + 5 = 15.
GH_Error list_ensure(BDF_List* list, size_t num_items) {
    if (num_items <= list->size) return 0;
    if (list->size >= kListCap) return GH_Err_Out_Of_Memory;
    size_t new_size = num_items + (num_items >> 1) + 5;
    if (new_size > kListCap) new_size = kListCap;
    if (num_items > new_size) return GH_Err_Out_Of_Memory;
    GH_Error error = gh_renew_array(list->memory, &list->field, static_cast<ptrdiff_t>(list->size),
                                    static_cast<ptrdiff_t>(new_size));
    if (!error) list->size = new_size;
    return error;
}

// Drops field 0, normally the keyword. The null end marker is not moved along, so after a shift
// the list must be read by its count.
void list_shift(BDF_List* list) {
    if (list->used == 0) return;
    std::memmove(list->field, list->field + 1, (list->used - 1) * sizeof(char*));
    list->used--;
}

// The fields joined by single spaces over field 0's storage; null for an empty list.
char* list_join(BDF_List* list, size_t* alen) {
    *alen = 0;
    if (list->used == 0) return nullptr;
    // Leading empty fields have no storage of their own.
    size_t first = 0;
    while (first + 1 < list->used && list->field[first] == empty) ++first;
    // Joining in place works because fields were at least one separator apart in the line: the
    // write position never passes the text still to be read. The old field texts are overwritten,
    // so only the joined string may be used afterwards.
    char* dp = list->field[first];
    size_t j = 0;
    for (size_t i = first; i < list->used; ++i) {
        const char* fp = list->field[i];
        while (*fp) dp[j++] = *fp++;
        if (i + 1 < list->used) dp[j++] = ' ';
    }
    // When the sole remaining field is the shared empty string, dp points at it and it must not be
    // written.
    if (dp != empty) dp[j] = 0;
    *alen = j;
    return dp;
}

// Splits line at the characters of separators; a trailing '+' makes runs count as one.
GH_Error list_split(BDF_List* list, const char* separators, char* line, size_t linelen) {
    list->used = 0;
    if (list->size) {
        // Clears out pointers left from an earlier line, which may lead into text that has been
        // replaced.
        for (size_t i = 0; i < 5 && i < list->size; ++i) list->field[i] = empty;
    }
    // An empty line is not an error; it gives a list with no fields.
    if (linelen == 0 || line[0] == 0) return 0;
    if (!separators || !*separators) return GH_Err_Invalid_Argument;

    bool seps[256] = {};
    bool mult = false;
    for (const char* sp = separators; *sp; ++sp) {
        // Only a '+' in last place is the modifier; elsewhere it is a separator like the others.
        if (*sp == '+' && sp[1] == 0)
            mult = true;
        else
            seps[static_cast<uint8_t>(*sp)] = true;
    }
    char* sp = line;
    char* const end = line + linelen;
    // Set when the line ends on a separator, which means one more, empty field. With "-", the text
    // "a-" gives "a" and "", while "a" alone gives one field.
    bool final_empty = false;
    while (sp < end) {
        char* ep = sp;
        while (ep < end && !seps[static_cast<uint8_t>(*ep)]) ++ep;
        if (list->used == list->size)
            if (GH_Error error = list_ensure(list, list->used + 1)) return error;
        list->field[list->used++] = ep > sp ? sp : empty;
        if (ep >= end) break;
        *ep++ = 0;
        // The rest of a run is blanked as well, so "SIZE  12 75" split with " +" gives three
        // fields; without the '+' the double space would add an empty one.
        if (mult)
            while (ep < end && seps[static_cast<uint8_t>(*ep)]) *ep++ = 0;
        sp = ep;
        final_empty = sp >= end;
    }
    if (final_empty) {
        if (list->used == list->size)
            if (GH_Error error = list_ensure(list, list->used + 1)) return error;
        list->field[list->used++] = empty;
    }
    // Makes room for the end marker, which needs a slot beyond the counted fields.
    if (list->used == list->size)
        if (GH_Error error = list_ensure(list, list->used + 1)) return error;
    list->field[list->used] = nullptr;
    return 0;
}

// Field i of the last split, or the empty string when the line had fewer.
const char* field(const BDF_List& list, size_t i) {
    return i < list.used ? list.field[i] : empty;
}

// ---------------------------------------------------------------------------------------------
// Numbers: decimal, or hexadecimal after 0x; no overflow test, values wrap at 32 bits.

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to the first character that is not a digit of the base: "12abc" gives 12, "0x1F" gives
// 31, and text without a leading digit gives 0. The caller must pass a non-null string.
uint32_t atoul_digits(const char* s) {
    uint32_t base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    uint32_t v = 0;
    for (;; ++s) {
        const int d = hex_digit(*s);
        if (d < 0 || static_cast<uint32_t>(d) >= base) break;
        v = v * base + static_cast<uint32_t>(d);
    }
    return v;
}

uint32_t bdf_atoul(const char* s) {
    return s && *s ? atoul_digits(s) : 0;
}

// Takes a leading '-' but no '+', so "+5" gives 0. The sign is applied in unsigned arithmetic,
// where negation cannot overflow: "-1" becomes 0 - 1 = 0xFFFFFFFF, which converts to -1.
int32_t bdf_atol(const char* s) {
    if (!s || !*s) return 0;
    const bool neg = *s == '-';
    const uint32_t v = atoul_digits(neg ? s + 1 : s);
    return static_cast<int32_t>(neg ? 0u - v : v);
}

// Keeps the low 16 bits, so 40000 becomes -25536.
int16_t bdf_atos(const char* s) {
    return static_cast<int16_t>(bdf_atol(s));
}

// ---------------------------------------------------------------------------------------------
// Parser state

enum : uint32_t {
    // Set by STARTFONT and cleared by ENDFONT; if it is still set after the last line,
    // bdf_load_font reports a truncated font.
    kStart = 0x1,
    kFontName = 0x2,
    kSize = 0x4,
    kFontBBX = 0x8,
    kProps = 0x10,
    kGlyphs = 0x20,
    kGlyph = 0x40,
    kEncoding = 0x80,
    kSWidth = 0x100,
    kDWidth = 0x200,
    kBBX = 0x400,
    kBitmap = 0x800,
    // The flags that belong to one glyph, dropped together at ENDCHAR.
    kGlyphFlags = kGlyph | kEncoding | kSWidth | kDWidth | kBBX | kBitmap,
};

struct BDF_Parser;
using LineFunc = GH_Error (*)(char* line, size_t linelen, size_t lineno, void* next, BDF_Parser* p);

// State that the handlers share for one load. Several fields are read without having been set,
// such as flags and font, so the structure has to start out zeroed.
struct BDF_Parser {
    uint32_t flags;
    // The count announced by STARTPROPERTIES or CHARS. It guides the first allocation and is not
    // compared with what follows.
    size_t cnt;
    // Index of the next bitmap row within the current glyph.
    uint32_t row;
    // Extremes over the glyph boxes, turned into the font's box at the end. minlb starts at 32767
    // so that the first glyph replaces it; the maxima start at 0 and so never go below it.
    int16_t minlb, maxlb, maxrb, maxas, maxds;
    // Owned here between STARTCHAR and ENCODING, then handed to the glyph record.
    char* glyph_name;
    // Besides holding the code it selects the array of the current glyph: -1 means unencoded,
    // other values mean glyphs.
    int32_t glyph_enc;
    BDF_Font* font;
    uint8_t* have;  // one bit per encoding already used
    BDF_List list;
    GH_Memory memory;
    uint32_t remaining;  // bytes of the stream after the current line
    bool seen_startfont;
};

// A prefix test, not a whole-word one, so where one keyword begins another the longer must be
// tested first, as FONTBOUNDINGBOX is before FONT.
bool starts(const char* line, const char* keyword) {
    return std::strncmp(line, keyword, std::strlen(keyword)) == 0;
}

// The fields after the keyword joined by single spaces: the text of a name line.
GH_Error keyword_text(BDF_Parser* p, char* line, size_t linelen, char** text, size_t* len) {
    if (GH_Error error = list_split(&p->list, " +", line, linelen)) return error;
    list_shift(&p->list);
    *text = list_join(&p->list, len);
    return 0;
}

// Appends the text and a newline. "ab" and then "c" give "ab\nc\n", 5 bytes; the terminating zero
// is added once, when the load has succeeded.
GH_Error add_comment(BDF_Font* font, const char* comment, size_t len) {
    GH_Error error =
        gh_renew_array(font->memory, &font->comments, static_cast<ptrdiff_t>(font->comments_len),
                       static_cast<ptrdiff_t>(font->comments_len + len + 1));
    if (error) return error;
    std::memcpy(font->comments + font->comments_len, comment, len);
    font->comments_len += len;
    font->comments[font->comments_len++] = '\n';
    return 0;
}

// The text after a COMMENT keyword, less the one character that follows it.
const char* comment_text(const char* line) {
    // Skips the 7 letters of COMMENT. A bare keyword yields the empty text at the line's end
    // instead of stepping past it.
    const char* s = line + 7;
    return *s ? s + 1 : s;
}

// Replaces the text with a private copy, since value usually lies in the line buffer. An empty or
// null value stores no string at all.
GH_Error set_atom(BDF_FontProp* prop, GH_Memory memory, const char* value) {
    GH_Error error = 0;
    gh_free_ptr(memory, prop->value.atom);
    if (value && *value)
        prop->value.atom = static_cast<char*>(gh_mem_strdup(memory, value, &error));
    return error;
}

void set_value(BDF_FontProp* prop, const char* value) {
    if (prop->format == BDF_INTEGER)
        prop->value.l = bdf_atol(value);
    else
        prop->value.ul = bdf_atoul(value);
}

// Maps an index from the proptbl table to its definition. A pointer into user_props goes stale
// when add_property enlarges that array, so use it before adding further properties.
const BDF_PropertyDef* definition(BDF_Font* font, size_t index) {
    return index < kNumBdfProperties ? &kBdfProperties[index]
                                     : &font->user_props[index - kNumBdfProperties];
}

int32_t numeric_value(const BDF_FontProp* prop) {
    switch (prop->format) {
        case BDF_INTEGER:
            return prop->value.l;
        case BDF_CARDINAL:
            return static_cast<int32_t>(prop->value.ul);
        // Names are matched by prefix in add_property, so a property of text format can get here;
        // its text is read as a number, and a missing text counts as 0.
        default:
            return bdf_atol(prop->value.atom);
    }
}

// Sets a property from its text form. A name already set gets its value replaced; a name without a
// definition first gets one as a text property; then a new entry is appended and, for a few names,
// its value is also copied into fields of the font. The name and value may lie in the line buffer,
// as both are copied or converted.
GH_Error add_property(BDF_Font* font, const char* name, const char* value) {
    GH_Memory memory = font->memory;
    GH_Error error = 0;

    // A property already set: its value changes.
    if (BDF_HashNode* hn = hash_lookup(name, &font->internal)) {
        BDF_FontProp* prop = &font->props[hn->data];
        if (prop->format == BDF_ATOM) return set_atom(prop, memory, value);
        set_value(prop, value);
        return 0;
    }

    BDF_HashNode* hn = hash_lookup(name, &font->proptbl);
    if (!hn) {
        if ((error = gh_renew_array(memory, &font->user_props,
                                    static_cast<ptrdiff_t>(font->nuser_props),
                                    static_cast<ptrdiff_t>(font->nuser_props + 1))))
            return error;
        BDF_PropertyDef* def = &font->user_props[font->nuser_props];
        // The copy serves as hash key and as the name of the property entry, and is freed once, in
        // bdf_free_font.
        def->name = static_cast<char*>(gh_mem_strdup(memory, name, &error));
        if (error) return error;
        def->format = BDF_ATOM;
        def->builtin = 0;
        // Counted only once its name exists, so teardown does not meet an entry without one.
        font->nuser_props++;
        // The first user property gets 83 + 1 - 1 = 83, right after the predefined rows.
        const size_t index = kNumBdfProperties + font->nuser_props - 1;
        if ((error = hash_insert(def->name, index, &font->proptbl, memory))) return error;
        hn = hash_lookup(name, &font->proptbl);
    }
    const BDF_PropertyDef* def = definition(font, hn->data);

    // The announced count may be too small or trimmed, so the array grows here by one entry at a
    // time.
    if (font->props_used == font->props_size) {
        if ((error = gh_renew_array(memory, &font->props, static_cast<ptrdiff_t>(font->props_size),
                                    static_cast<ptrdiff_t>(font->props_size + 1))))
            return error;
        font->props_size++;
    }
    BDF_FontProp* prop = &font->props[font->props_used];
    prop->name = def->name;
    prop->format = def->format;
    prop->builtin = def->builtin;
    if (prop->format == BDF_ATOM) {
        // set_atom releases the previous value first, so the pointer must be null for a new entry.
        prop->value.atom = nullptr;
        if ((error = set_atom(prop, memory, value))) return error;
    } else {
        set_value(prop, value);
    }
    // Comments stay out of the name table, so each one adds an entry of its own instead of
    // replacing the one before.
    if (!starts(name, "COMMENT")) {
        if ((error = hash_insert(prop->name, font->props_used, &font->internal, memory)))
            return error;
    }
    // Raised after the insert above, which stores the entry's index before the increment.
    font->props_used++;

    if (starts(name, "DEFAULT_CHAR")) {
        font->default_char = numeric_value(prop);
    } else if (starts(name, "FONT_ASCENT")) {
        font->font_ascent = numeric_value(prop);
    } else if (starts(name, "FONT_DESCENT")) {
        font->font_descent = numeric_value(prop);
    } else if (starts(name, "SPACING")) {
        // SPACING without text has no letter to examine and fails the load.
        if (prop->format != BDF_ATOM || !prop->value.atom) return GH_Err_Invalid_File_Format;
        // Only the first letter counts; an unknown letter keeps the spacing found so far, such as
        // the one taken from the font name.
        switch (prop->value.atom[0]) {
            case 'p':
            case 'P':
                font->spacing = BDF_PROPORTIONAL;
                break;
            case 'm':
            case 'M':
                font->spacing = BDF_MONOWIDTH;
                break;
            case 'c':
            case 'C':
                font->spacing = BDF_CHARCELL;
                break;
            default:
                break;
        }
    }
    return 0;
}

// Goes through text because add_property parses its values from text. The longest result,
// "-32768", takes 7 bytes with its terminator.
GH_Error add_short_property(BDF_Font* font, const char* name, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%hd", static_cast<short>(value));
    return add_property(font, name, text);
}

// A BBX or FONTBOUNDINGBOX line: width, height, x and y offset.
GH_Error split_bbox(BDF_Parser* p, char* line, size_t linelen, BDF_BBox* b) {
    if (GH_Error error = list_split(&p->list, " +", line, linelen)) return error;
    // Missing fields read as empty text and so become 0; sizes and offsets are cut to 16 bits.
    b->width = static_cast<uint16_t>(bdf_atoul(field(p->list, 1)));
    b->height = static_cast<uint16_t>(bdf_atoul(field(p->list, 2)));
    b->x_offset = bdf_atos(field(p->list, 3));
    b->y_offset = bdf_atos(field(p->list, 4));
    // Height 16 with y offset -4 gives ascent 16 - 4 = 12 and descent 4.
    b->ascent = static_cast<int16_t>(b->height + b->y_offset);
    b->descent = static_cast<int16_t>(-b->y_offset);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Line handlers

GH_Error parse_glyphs(char* line, size_t linelen, size_t lineno, void* next, BDF_Parser* p);
GH_Error parse_properties(char* line, size_t linelen, size_t lineno, void* next, BDF_Parser* p);

// next is the address of the callback variable in read_lines, passed untyped because a function
// type cannot name itself in its own parameters. The new handler receives the following line, or
// the same one if kPassLineOn is returned.
void set_next(void* next, LineFunc f) {
    *static_cast<LineFunc*>(next) = f;
}

// Handles one line from CHARS to the end of the font. The order of the tests matters: keywords
// that can end or interrupt a bitmap come first, then bitmap rows, then the keywords that describe
// a glyph, which are not recognised while rows are being read.
GH_Error glyph_line(char* line, size_t linelen, BDF_Parser* p) {
    BDF_Font* font = p->font;
    GH_Memory memory = font->memory;
    GH_Error error = 0;

    if (starts(line, "COMMENT")) {
        const char* s = comment_text(line);
        return add_comment(font, s, std::strlen(s));
    }

    if (!(p->flags & kGlyphs)) {
        if (!starts(line, "CHARS")) return GH_Err_Missing_Chars_Field;
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        // "CHARS 500" with 1100 bytes left allocates min(500, 1100 / 11 + 1) = 101 records, and a
        // count of 0 is treated as 64.
        p->cnt = bdf_atoul(field(p->list, 1));
        if (p->cnt >= kMaxEncoding) return GH_Err_Invalid_Argument;
        // No more records than the rest of the file can describe; the array grows as needed.
        font->glyphs_size =
            std::min<size_t>(p->cnt ? p->cnt : 64, p->remaining / kMinGlyphBytes + 1);
        font->glyphs =
            gh_new_array<BDF_Glyph>(memory, static_cast<ptrdiff_t>(font->glyphs_size), &error);
        if (error) return error;
        p->flags |= kGlyphs;
        return 0;
    }

    if (starts(line, "ENDFONT")) {
        // Records are in file order until here; sorting puts them in ascending order of encoding.
        // The unencoded glyphs keep their order, as their encoding is their index.
        std::sort(font->glyphs, font->glyphs + font->glyphs_used,
                  [](const BDF_Glyph& a, const BDF_Glyph& b) { return a.encoding < b.encoding; });
        p->flags &= ~kStart;
        return 0;
    }
    if (starts(line, "ENDCHAR")) {
        p->glyph_enc = 0;
        // The next glyph has to bring its own ENCODING and BBX; without this it would pass the
        // checks on the strength of the last one.
        p->flags &= ~kGlyphFlags;
        return 0;
    }
    if (starts(line, "STARTCHAR")) {
        // A name is still here if the previous STARTCHAR had no ENCODING line to take it over.
        gh_free_ptr(memory, p->glyph_name);
        char* text;
        size_t len;
        if ((error = keyword_text(p, line, linelen, &text, &len))) return error;
        // No text means that nothing followed the keyword, not even a blank.
        if (!text) return GH_Err_Invalid_File_Format;
        // The extra byte copies the terminator that list_join wrote.
        p->glyph_name = static_cast<char*>(gh_mem_dup(memory, text, ptrdiff_t(len) + 1, &error));
        if (error) return error;
        p->flags |= kGlyph;
        return 0;
    }
    if (starts(line, "ENCODING")) {
        if (!(p->flags & kGlyph)) return GH_Err_Missing_Startchar_Field;
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        const char* f1 = field(p->list, 1);
        // Values below -1 count as -1.
        p->glyph_enc = std::max(bdf_atol(f1), -1);
        // With -1 the line may carry a second number, which is then used: "ENCODING -1 65" gives
        // 65.
        if (p->glyph_enc == -1 && p->list.used > 2)
            p->glyph_enc = std::max(bdf_atol(p->list.field[2]), -1);
        if (p->glyph_enc >= static_cast<int32_t>(kMaxEncoding)) return GH_Err_Invalid_File_Format;
        if (p->glyph_enc >= 0) {
            // Code 65 is bit 1 of byte 8. The range check above keeps the index inside the bit
            // array, and a code seen before turns into -1, so the repeated glyph is stored as
            // unencoded and codes in glyphs stay unique.
            uint8_t& bits = p->have[p->glyph_enc >> 3];
            const uint8_t bit = static_cast<uint8_t>(1u << (p->glyph_enc & 7));
            if (bits & bit)
                p->glyph_enc = -1;
            else
                bits |= bit;
        }
        BDF_Glyph* glyph;
        if (p->glyph_enc >= 0) {
            if (font->glyphs_used == font->glyphs_size) {
                if ((error = gh_renew_array(memory, &font->glyphs,
                                            static_cast<ptrdiff_t>(font->glyphs_size),
                                            static_cast<ptrdiff_t>(font->glyphs_size + 64))))
                    return error;
                font->glyphs_size += 64;
            }
            glyph = &font->glyphs[font->glyphs_used++];
            glyph->encoding = p->glyph_enc;
        } else {
            if (font->unencoded_used == font->unencoded_size) {
                if ((error = gh_renew_array(memory, &font->unencoded,
                                            static_cast<ptrdiff_t>(font->unencoded_size),
                                            static_cast<ptrdiff_t>(font->unencoded_size + 4))))
                    return error;
                font->unencoded_size += 4;
            }
            // Unencoded glyphs get their position in the array as encoding: 0, 1, 2 and so on.
            glyph = &font->unencoded[font->unencoded_used];
            glyph->encoding = static_cast<int32_t>(font->unencoded_used++);
        }
        glyph->name = p->glyph_name;
        // The glyph now owns the name; keeping the pointer would free it twice.
        p->glyph_name = nullptr;
        p->flags |= kEncoding;
        return 0;
    }

    // The current glyph is looked up afresh for each line, as the last record of the array that
    // glyph_enc selects, because growing an array may move its records. It stays null before the
    // first ENCODING line, so the flag tests below must come before its use.
    BDF_Glyph* glyph = nullptr;
    if (p->glyph_enc == -1) {
        if (font->unencoded_used) glyph = &font->unencoded[font->unencoded_used - 1];
    } else if (font->glyphs_used) {
        glyph = &font->glyphs[font->glyphs_used - 1];
    }

    if (p->flags & kBitmap) {
        // A row of hexadecimal digits, up to the row's bytes.
        if (p->row >= glyph->bbx.height) {
            // Rows beyond the glyph's height are counted and dropped, since the bitmap has no room
            // for them.
            p->row++;
            return 0;
        }
        uint8_t* bp = glyph->bitmap + size_t{p->row} * glyph->bpr;
        // Two digits make a byte, so digits beyond the row's width are ignored; a shorter row ends
        // at its first other character.
        const size_t ndigits = size_t{glyph->bpr} * 2;
        uint8_t* last = nullptr;
        for (size_t i = 0, j = 0; i < ndigits; ++i) {
            const int d = hex_digit(line[i]);
            if (d < 0) break;
            // The first digit is shifted up when the second arrives: "A5" gives 10, then 10 * 16 +
            // 5 = 0xA5.
            bp[j] = static_cast<uint8_t>((bp[j] << 4) + d);
            last = &bp[j];
            if (i & 1) ++j;
        }
        // Clears padding bits to the right of the glyph. Width 10 at 1 bit per pixel gives 10 & 7
        // = 2 and mask 0xC0, so two bits of the second byte remain.
        if (glyph->bbx.width && last) *last &= kNibbleMask[(glyph->bbx.width * font->bpp) & 7];
        p->row++;
        return 0;
    }

    // The line is checked for its place, but its values are not kept.
    if (starts(line, "SWIDTH")) {
        if (!(p->flags & kEncoding)) return GH_Err_Missing_Encoding_Field;
        p->flags |= kSWidth;
        return 0;
    }
    if (starts(line, "DWIDTH")) {
        if (!(p->flags & kEncoding)) return GH_Err_Missing_Encoding_Field;
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        glyph->dwidth = static_cast<uint16_t>(bdf_atoul(field(p->list, 1)));
        p->flags |= kDWidth;
        return 0;
    }
    if (starts(line, "BBX")) {
        if (!(p->flags & kEncoding)) return GH_Err_Missing_Encoding_Field;
        if ((error = split_bbox(p, line, linelen, &glyph->bbx))) return error;
        const BDF_BBox& b = glyph->bbx;
        p->maxas = std::max(p->maxas, b.ascent);
        p->maxds = std::max(p->maxds, b.descent);
        p->maxrb = std::max(p->maxrb, static_cast<int16_t>(b.x_offset + b.width));
        p->minlb = std::min(p->minlb, b.x_offset);
        // Without a DWIDTH line so far, the box width serves as advance; a DWIDTH that comes later
        // overwrites it.
        if (!(p->flags & kDWidth)) glyph->dwidth = b.width;
        p->flags |= kBBX;
        return 0;
    }
    if (starts(line, "BITMAP")) {
        if (!(p->flags & kBBX)) return GH_Err_Missing_Bbx_Field;
        // Bits are rounded up to whole bytes: width 10 at 1 bit gives (10 + 7) >> 3 = 2 bytes per
        // row, width 5 at 4 bits gives 27 >> 3 = 3.
        const uint32_t bpr = (uint32_t{glyph->bbx.width} * font->bpp + 7) >> 3;
        // Multiplied in 64 bits so that the limit is tested on the true size; past the test it
        // fits the 16-bit bytes field.
        const uint64_t bytes = uint64_t{bpr} * glyph->bbx.height;
        if (bpr > 0xFFFF || bytes > 0xFFFF) return GH_Err_Bbx_Too_Big;
        glyph->bpr = bpr;
        glyph->bytes = static_cast<uint16_t>(bytes);
        gh_free_ptr(memory, glyph->bitmap);
        glyph->bitmap = static_cast<uint8_t*>(gh_mem_alloc(memory, ptrdiff_t(bytes), &error));
        if (error) return error;
        p->row = 0;
        p->flags |= kBitmap;
        return 0;
    }
    return GH_Err_Invalid_File_Format;
}

// Wraps glyph_line so that its many error returns need not each release the pending name.
// bdf_load_font frees glyph_name again at the end, so the pointer has to be left null here.
GH_Error parse_glyphs(char* line, size_t linelen, size_t, void*, BDF_Parser* p) {
    const GH_Error error = glyph_line(line, linelen, p);
    if (error && (p->flags & kGlyph)) gh_free_ptr(p->memory, p->glyph_name);
    return error;
}

// Handles the lines between STARTPROPERTIES and ENDPROPERTIES. Whether a value is read as a number
// or as quoted text depends on the definition found for its name; unknown names are taken as text.
GH_Error parse_properties(char* line, size_t linelen, size_t, void* next, BDF_Parser* p) {
    BDF_Font* font = p->font;
    GH_Error error = 0;
    if (starts(line, "ENDPROPERTIES")) {
        // The font needs both metrics, so a missing one is taken from FONTBOUNDINGBOX and added as
        // a property too, where a query by name finds it.
        if (!bdf_get_font_property(font, "FONT_ASCENT")) {
            font->font_ascent = font->bbx.ascent;
            if ((error = add_short_property(font, "FONT_ASCENT", font->bbx.ascent))) return error;
        }
        if (!bdf_get_font_property(font, "FONT_DESCENT")) {
            font->font_descent = font->bbx.descent;
            if ((error = add_short_property(font, "FONT_DESCENT", font->bbx.descent))) return error;
        }
        p->flags &= ~kProps;
        set_next(next, parse_glyphs);
        return 0;
    }
    if (starts(line, "_XFREE86_GLYPH_RANGES")) return 0;
    if (starts(line, "COMMENT")) return add_property(font, "COMMENT", comment_text(line));

    // The name ends at the first space or tab.
    size_t n = 0;
    while (line[n] && line[n] != ' ' && line[n] != '\t') ++n;
    // The name is cut off only for the lookup and the character then put back, because list_split
    // needs the whole line.
    const char saved = line[n];
    line[n] = 0;
    BDF_HashNode* hn = hash_lookup(line, &font->proptbl);
    const bool numeric = hn && definition(font, hn->data)->format != BDF_ATOM;
    line[n] = saved;
    if (numeric) {
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        // Saved before the shift drops it. Joining writes only over the storage of the value
        // fields, so the name stays intact.
        const char* name = p->list.field[0];
        list_shift(&p->list);
        size_t len;
        const char* value = list_join(&p->list, &len);
        // A numeric property without a value is passed as empty text and becomes 0.
        return add_property(font, name, value ? value : empty);
    }
    line[n] = 0;
    // Steps over the terminator just written, but not when the name ran to the end of the line,
    // where value would otherwise point past it.
    char* value = line + n + (saved ? 1 : 0);
    while (*value == ' ' || *value == '\t') ++value;
    // One quote is removed from each end. Blanks inside the quotes are kept; those after the
    // closing quote are trimmed first, or the quote would not be the last character.
    if (*value == '"') ++value;
    size_t vlen = std::strlen(value);
    while (vlen && (value[vlen - 1] == ' ' || value[vlen - 1] == '\t')) value[--vlen] = 0;
    if (vlen && value[vlen - 1] == '"') value[--vlen] = 0;
    return add_property(font, line, value);
}

// SIZE depths: the highest bit's power of two, doubled when other bits are set.
uint32_t valid_depth(uint32_t bpp) {
    // b is the position of the highest set bit. Depth 4 stays 4, and 3 has b = 1, so 2 is doubled
    // to 4. From 9 upwards the result is 16, which SIZE refuses.
    int b = 0;
    for (uint32_t v = bpp; v >>= 1;) ++b;
    const uint32_t allowed = b > 3 ? 8u : 1u << b;
    return bpp == allowed ? allowed : allowed * 2;
}

// Handles the header. The flag tests force the order STARTFONT, FONT, SIZE, FONTBOUNDINGBOX, after
// which STARTPROPERTIES or CHARS hands over to another handler. Comments are dropped here, also
// before STARTFONT.
GH_Error parse_start(char* line, size_t linelen, size_t, void* next, BDF_Parser* p) {
    GH_Memory memory = p->memory;
    GH_Error error = 0;

    if (starts(line, "COMMENT")) return 0;

    if (!(p->flags & kStart)) {
        if (!starts(line, "STARTFONT")) return GH_Err_Missing_Startfont_Field;
        p->flags = kStart;
        p->seen_startfont = true;
        // Stored in the parser at once, so that a later failure in this function still lets
        // bdf_load_font release the font.
        p->font = static_cast<BDF_Font*>(gh_mem_alloc(memory, sizeof(BDF_Font), &error));
        if (error) return error;
        BDF_Font* font = p->font;
        font->memory = memory;
        font->spacing = BDF_PROPORTIONAL;
        font->default_char = -1;
        font->bpp = 1;
        if ((error = hash_init(&font->proptbl, memory))) return error;
        for (size_t i = 0; i < kNumBdfProperties; ++i)
            if ((error = hash_insert(kBdfProperties[i].name, i, &font->proptbl, memory)))
                return error;
        return hash_init(&font->internal, memory);
    }
    BDF_Font* font = p->font;

    if (starts(line, "STARTPROPERTIES")) {
        if (!(p->flags & kFontBBX)) return GH_Err_Missing_Fontboundingbox_Field;
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        // The count is only a starting size: "STARTPROPERTIES 5000" with 1000 bytes left allocates
        // 1000 / 2 = 500 entries.
        p->cnt = font->props_size = bdf_atoul(field(p->list, 1));
        // No more entries than the rest of the file can describe; the array grows as needed.
        font->props_size = std::min<size_t>(font->props_size, p->remaining / kMinPropertyBytes);
        font->props =
            gh_new_array<BDF_FontProp>(memory, static_cast<ptrdiff_t>(font->props_size), &error);
        if (error) {
            // bdf_free_font walks props_size entries, so the size must not promise an array that
            // was not allocated.
            font->props_size = 0;
            return error;
        }
        p->flags |= kProps;
        set_next(next, parse_properties);
        return 0;
    }
    // Must stay ahead of the FONT test, whose prefix also matches this line.
    if (starts(line, "FONTBOUNDINGBOX")) {
        if (!(p->flags & kSize)) return GH_Err_Missing_Size_Field;
        if ((error = split_bbox(p, line, linelen, &font->bbx))) return error;
        p->flags |= kFontBBX;
        return 0;
    }
    if (starts(line, "FONT")) {
        char* text;
        size_t len;
        if ((error = keyword_text(p, line, linelen, &text, &len))) return error;
        if (!text) return GH_Err_Invalid_File_Format;
        gh_free_ptr(memory, font->name);
        font->name = static_cast<char*>(gh_mem_dup(memory, text, ptrdiff_t(len) + 1, &error));
        if (error) return error;
        // The spacing from the XLFD name's eleventh field.
        if (len == 0 || len >= 255) return GH_Err_Invalid_Argument;
        // Splitting writes zeros into its text, so it works on a copy and font->name stays whole.
        // The length limit above keeps the copy and its terminator within 256 bytes.
        char name[256];
        std::memcpy(name, font->name, len + 1);
        if ((error = list_split(&p->list, "-", name, len))) return error;
        // A full name starts with '-' and has 14 fields, which splits into 15 with an empty field
        // 0; that puts the eleventh field at index 11. Names of another shape leave the spacing
        // alone.
        if (p->list.used == 15) {
            switch (p->list.field[11][0]) {
                case 'C':
                case 'c':
                    font->spacing = BDF_CHARCELL;
                    break;
                case 'M':
                case 'm':
                    font->spacing = BDF_MONOWIDTH;
                    break;
                case 'P':
                case 'p':
                    font->spacing = BDF_PROPORTIONAL;
                    break;
                default:
                    break;
            }
        }
        p->flags |= kFontName;
        return 0;
    }
    if (starts(line, "SIZE")) {
        if (!(p->flags & kFontName)) return GH_Err_Missing_Font_Field;
        if ((error = list_split(&p->list, " +", line, linelen))) return error;
        font->point_size = bdf_atol(field(p->list, 1));
        font->resolution_x = bdf_atoul(field(p->list, 2));
        font->resolution_y = bdf_atoul(field(p->list, 3));
        font->bpp = 1;
        // The keyword and three numbers make four fields; a fifth gives the bit depth, as in "SIZE
        // 16 75 75 4".
        if (p->list.used == 5) {
            const uint32_t depth = valid_depth(static_cast<uint16_t>(bdf_atos(field(p->list, 4))));
            // The glyph loader knows depths up to 8.
            if (depth > 8) return GH_Err_Invalid_File_Format;
            font->bpp = static_cast<uint16_t>(depth);
        }
        p->flags |= kSize;
        return 0;
    }
    // Reached in this handler only when the font has no property block, so the metrics that
    // ENDPROPERTIES would have filled in are set here.
    if (starts(line, "CHARS")) {
        if (!(p->flags & kFontBBX)) return GH_Err_Missing_Fontboundingbox_Field;
        font->font_ascent = font->bbx.ascent;
        font->font_descent = font->bbx.descent;
        if ((error = add_short_property(font, "FONT_ASCENT", font->bbx.ascent))) return error;
        if ((error = add_short_property(font, "FONT_DESCENT", font->bbx.descent))) return error;
        set_next(next, parse_glyphs);
        // The line has not been split, so parse_glyphs receives it unchanged and reads the count
        // itself.
        return kPassLineOn;
    }
    return GH_Err_Invalid_File_Format;
}

// ---------------------------------------------------------------------------------------------
// Line reader

bool skipped_line(const char* line) {
    // Such lines reach no handler, so they may stand anywhere, even between bitmap rows, without
    // counting as a row.
    return line[0] == 0 || line[0] == '#' || line[0] == 0x1A;
}

// Feeds every line of the stream to the current handler of p.
GH_Error read_lines(GH_Stream stream, LineFunc callback, BDF_Parser* p) {
    GH_Memory memory = p->memory;
    GH_Error error = 0;
    size_t buf_size = kLineBufferStart;
    char* buf = static_cast<char*>(gh_mem_alloc(memory, ptrdiff_t(buf_size), &error));
    if (error) return error;
    LineFunc cb = callback;
    size_t lineno = 1;
    size_t start = 0, end = 0;  // unread data in buf
    uint32_t buf_offset = 0;    // stream offset of buf[0]
    char skip_eol = 0;          // the line end that a CR LF or LF CR pair still owes
    bool eof = false;

    while (!error) {
        // The next line end in the unread data.
        if (skip_eol && start < end) {
            // A two-character line end counts once: after '\r' a following '\n' is passed over,
            // and the reverse. The test waits for unread data, so a pair split between two reads
            // is still recognised, while "\n\n" remains two line ends.
            if (buf[start] == skip_eol) ++start;
            skip_eol = 0;
        }
        size_t e = start;
        while (e < end && buf[e] != '\n' && buf[e] != '\r') ++e;
        if (e == end) {
            if (eof) break;  // a last line without a line end is ignored
            if (start > 0) {
                // Moves the unfinished line to the front to make room, and the stream offset moves
                // with it. Only a line that already starts at the front and fills the buffer makes
                // it grow.
                std::memmove(buf, buf + start, end - start);
                buf_offset += static_cast<uint32_t>(start);
                end -= start;
                start = 0;
            } else if (end == buf_size) {
                if (buf_size >= kLineBufferMax) {
                    error = GH_Err_Invalid_Argument;
                    break;
                }
                if ((error = gh_renew_array(memory, &buf, ptrdiff_t(buf_size),
                                            ptrdiff_t(buf_size * 2))))
                    break;
                buf_size *= 2;
            }
            // A short read is fine: the loop searches again and reads more if needed. Only a read
            // of nothing marks the end.
            const uint32_t got = GH_Stream_TryRead(stream, reinterpret_cast<uint8_t*>(buf) + end,
                                                   static_cast<uint32_t>(buf_size - end));
            if (got == 0) eof = true;
            end += got;
            continue;
        }
        const char eol = buf[e];
        skip_eol = eol == '\n' ? '\r' : '\n';
        // Ends the line in place of its line end; the handlers rely on this terminator.
        buf[e] = 0;
        char* line = buf + start;
        const size_t linelen = e - start;
        start = e + 1;
        const uint64_t line_end = uint64_t{buf_offset} + start;
        // Handlers use this to limit allocations by what the file can still contain. It falls to 0
        // when the stream's size does not reach this far.
        p->remaining = line_end < stream->size ? static_cast<uint32_t>(stream->size - line_end) : 0;
        if (!skipped_line(line)) {
            do {
                // cb is passed by address, so when a handler replaces it and returns kPassLineOn,
                // the repeated call goes to the new one.
                error = cb(line, linelen, lineno, &cb, p);
            } while (error == kPassLineOn);
        }
        ++lineno;
    }
    // The lines lived in this buffer, so whatever a handler keeps must have been copied.
    gh_mem_free(memory, buf);
    return error;
}

}  // namespace

// On success the caller owns *afont; on failure it is null. started tells whether a STARTFONT line
// was reached, and is set even if the load fails after that.
GH_Error bdf_load_font(GH_Stream stream, GH_Memory memory, BDF_Font** afont,
                       bool* started) noexcept {
    *afont = nullptr;
    if (started) *started = false;
    GH_Error error = 0;
    BDF_Parser* p = static_cast<BDF_Parser*>(gh_mem_alloc(memory, sizeof(BDF_Parser), &error));
    if (error) return error;
    p->memory = memory;
    p->list.memory = memory;
    p->minlb = 32767;
    // One bit for each code below 0x110000, which takes 139264 bytes.
    p->have = static_cast<uint8_t*>(gh_mem_alloc(memory, kMaxEncoding / 8, &error));
    if (!error) error = read_lines(stream, parse_start, p);

    BDF_Font* font = p->font;
    if (started) *started = p->seen_startfont;
    if (!error && font) {
        // The declared box is replaced by one that encloses the glyphs read. With left edge -1,
        // right edge 9, ascent 12 and descent 4 it becomes 10 wide and 16 high.
        if (font->glyphs_used + font->unencoded_used > 0) {
            BDF_BBox& b = font->bbx;
            b.width = static_cast<uint16_t>(p->maxrb - p->minlb);
            b.x_offset = p->minlb;
            b.ascent = p->maxas;
            if (b.descent != p->maxds) {
                b.descent = p->maxds;
                b.y_offset = static_cast<int16_t>(-p->maxds);
            }
            b.height = static_cast<uint16_t>(p->maxas + p->maxds);
        }
        // ENDFONT never came. The error says whether the data stopped after CHARS or before it.
        if (p->flags & kStart)
            error =
                (p->flags & kGlyphs) ? GH_Err_Corrupted_Font_Glyphs : GH_Err_Corrupted_Font_Header;
    }
    if (!error && font && font->comments_len) {
        // Adds the terminator that add_comment leaves out; from here comments_len includes it.
        error = gh_renew_array(memory, &font->comments, static_cast<ptrdiff_t>(font->comments_len),
                               static_cast<ptrdiff_t>(font->comments_len + 1));
        if (!error) font->comments[font->comments_len++] = 0;
    }
    // The stream ended without a STARTFONT line, for instance because it was empty.
    if (!error && !font) error = GH_Err_Invalid_File_Format;

    if (error && font) {
        // bdf_free_font releases what the font holds but not the structure, which is freed
        // separately.
        bdf_free_font(font);
        gh_mem_free(memory, font);
        font = nullptr;
    }
    gh_mem_free(memory, p->glyph_name);
    gh_mem_free(memory, p->list.field);
    gh_mem_free(memory, p->have);
    gh_mem_free(memory, p);
    *afont = font;
    return error;
}

// Releases the contents of a font, complete or only partly loaded, and leaves the BDF_Font itself
// to the caller. The counts are reset along with the arrays they describe.
void bdf_free_font(BDF_Font* font) noexcept {
    if (!font) return;
    GH_Memory memory = font->memory;
    gh_free_ptr(memory, font->name);
    hash_free(&font->internal, memory);
    gh_free_ptr(memory, font->comments);
    font->comments_len = 0;
    // Walks the allocated size, not props_used, so that text stored in an entry whose hash insert
    // failed is also freed. Entries never filled are visited too and must therefore be zeroed.
    for (size_t i = 0; i < font->props_size; ++i)
        if (font->props[i].format == BDF_ATOM) gh_free_ptr(memory, font->props[i].value.atom);
    gh_free_ptr(memory, font->props);
    font->props_size = font->props_used = 0;
    for (size_t i = 0; i < font->glyphs_used; ++i) {
        gh_free_ptr(memory, font->glyphs[i].name);
        gh_free_ptr(memory, font->glyphs[i].bitmap);
    }
    for (size_t i = 0; i < font->unencoded_used; ++i) {
        gh_free_ptr(memory, font->unencoded[i].name);
        gh_free_ptr(memory, font->unencoded[i].bitmap);
    }
    gh_free_ptr(memory, font->glyphs);
    gh_free_ptr(memory, font->unencoded);
    font->glyphs_size = font->glyphs_used = font->unencoded_size = font->unencoded_used = 0;
    hash_free(&font->proptbl, memory);
    // These names are shared with property entries and hash keys, so they are freed only here,
    // through their definitions.
    for (size_t i = 0; i < font->nuser_props; ++i) gh_mem_free(memory, font->user_props[i].name);
    gh_free_ptr(memory, font->user_props);
    font->nuser_props = 0;
}

// Finds a property set in this font, not merely defined. COMMENT entries are not found, as they
// are not in this table. The pointer leads into props and may go stale when add_property enlarges
// the array.
BDF_FontProp* bdf_get_font_property(BDF_Font* font, const char* name) noexcept {
    if (!font || font->props_size == 0 || !name || !*name) return nullptr;
    BDF_HashNode* hn = hash_lookup(name, &font->internal);
    return hn ? &font->props[hn->data] : nullptr;
}
