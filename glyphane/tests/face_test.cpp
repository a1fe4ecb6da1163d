// Faces: driver probing and error routing, fix-ups, references and destruction; charmaps and
// the Unicode choice; the service front-ends and their neutral answers.
#include <gtest/gtest.h>

#include <cstring>

#include "glyphane_formats.h"
#include "suite/test_support.h"
#include "tests/support/engine.h"

namespace {

using glyphane_test::Engine;
using glyphane_test::FaceSpec;
using glyphane_test::spec;

// Each test builds its own Engine, a library with the "testfont" driver registered, and shapes the
// faces it wants through the shared spec(). The spec is set after the Engine is built and before a
// face is opened, because a new Engine starts from default settings. Opens then run through driver
// probing, and the tests check the error code, the face's fields and often the number of live
// memory blocks, which shows what a failed or closed face left behind. Tests that remove
// "testfont" register it again before they end.
TEST(FaceTest, ProbingAndErrorRouting) {
    Engine e;
    // A second driver registered after the first recognises the same magic: the first wins.
    static const GH_Driver_Class second = glyphane_test::make_driver_class("second", 0x100);
    // The driver classes made in these tests are static, so they outlive the Engine and stay valid
    // for as long as a module can reach them through clazz.
    ASSERT_EQ(GH_Add_Module(e.lib, &second.root), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(e.open(&face), 0);
    EXPECT_STREQ(face->driver->root.clazz->module_name, "testfont");
    EXPECT_EQ(face->face_flags & GH_FACE_FLAG_EXTERNAL_STREAM, 0);
    ASSERT_NE(face->glyph, nullptr);
    ASSERT_NE(face->size, nullptr);
    // The face is closed here so that the block count taken after the failing cases covers only
    // the library and its modules.
    EXPECT_EQ(GH_Done_Face(face), 0);

    // Each row stops the open at a different stage. Unknown data is reported as such only if there
    // is enough of it to read: 200 zero bytes give Unknown_File_Format, 100 give a stream error. A
    // block that a driver recognises but cannot parse keeps that driver's own error instead of
    // ending as an unknown format.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int32_t index;
        GH_Error expect;
    } const cases[] = {
        {"unknown 200 bytes", std::vector<uint8_t>(200, 0), 0, GH_Err_Unknown_File_Format},
        {"short unknown block", std::vector<uint8_t>(100, 0), 0, GH_Err_Invalid_Stream_Operation},
        {"recognised but broken", glyphane_test::font_block(true), 0, GH_Err_Invalid_File_Format},
        {"bad face index", glyphane_test::font_block(), 1, GH_Err_Invalid_Argument},
    };
    for (const auto& c : cases) {
        // The Engine's address is a marker that no open could return, so both a stored face and a
        // pointer reset to null would show up. It is compared but never dereferenced.
        GH_Face f = reinterpret_cast<GH_Face>(&e);  // must stay untouched on failure
        EXPECT_EQ(GH_New_Memory_Face(e.lib, c.data.data(), static_cast<ptrdiff_t>(c.data.size()),
                                     c.index, &f),
                  c.expect)
            << c.name;
        EXPECT_EQ(f, reinterpret_cast<GH_Face>(&e)) << c.name;
    }
    // The count comes to six blocks, so none of the four failed opens may have kept a stream, a
    // half-built face or a size.
    EXPECT_EQ(e.mem.live_blocks(), 2u + 2u + 2u);  // library, pool, two drivers + loaders

    suite::test::TempDir dir;
    suite::test::write_file(dir.file("empty"), {});
    // At 300 bytes the file is longer than the 200-byte block above, so the answer is about its
    // content and not about a short read.
    suite::test::write_file(dir.file("junk"), std::vector<uint8_t>(300, 0x41));
    EXPECT_EQ(GH_New_Face(e.lib, dir.file("empty").c_str(), 0, &face), GH_Err_Unknown_File_Format);
    EXPECT_EQ(GH_New_Face(e.lib, dir.file("junk").c_str(), 0, &face), GH_Err_Unknown_File_Format);
    EXPECT_EQ(GH_New_Face(e.lib, dir.file("none").c_str(), 0, &face), GH_Err_Cannot_Open_Resource);
    EXPECT_EQ(GH_New_Face(e.lib, nullptr, 0, &face), GH_Err_Invalid_Argument);
    // A real face index needs somewhere to store the face. Only the probe with index -1 accepts a
    // null pointer, as ProbeOnlyAndClientStreams shows.
    EXPECT_EQ(e.open(nullptr, 0), GH_Err_Invalid_Argument);

    // The driver named by the arguments must be a font driver.
    static const GH_Module_Class plain = {
        0, sizeof(GH_ModuleRec), "sfntlike", 0x10000, 0x20000, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(GH_Add_Module(e.lib, &plain), 0);
    GH_Open_Args args{};
    // With GH_OPEN_DRIVER set, the named driver is used instead of the registration order. That is
    // how "second" gets to open a block that "testfont" would otherwise win.
    args.flags = GH_OPEN_MEMORY | GH_OPEN_DRIVER;
    args.memory_base = e.block.data();
    args.memory_size = static_cast<ptrdiff_t>(e.block.size());
    args.driver = GH_Get_Module(e.lib, "sfntlike");
    // The module is registered and found by name, so the error concerns its kind and not a failed
    // lookup.
    EXPECT_EQ(GH_Open_Face(e.lib, &args, 0, &face), GH_Err_Invalid_Handle);
    args.driver = GH_Get_Module(e.lib, "second");
    ASSERT_EQ(GH_Open_Face(e.lib, &args, 0, &face), 0);
    EXPECT_STREQ(face->driver->root.clazz->module_name, "second");
    // The face has to go before its driver does: removing a driver destroys the faces it still
    // holds, and this pointer would dangle.
    GH_Done_Face(face);
    // No driver at all.
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "second"));
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "testfont"));
    // "sfntlike" is still registered at this point, so a library with modules but no font driver
    // counts as having no driver.
    EXPECT_EQ(e.open(&face), GH_Err_Missing_Module);
    ASSERT_EQ(GH_Add_Module(e.lib, &glyphane_test::test_driver_class()->root), 0);
}

// An SFNT wrapper tagged 'typ1' around a font the "type1" driver reads, with the table's
// declared length either true or past the end of the data.
std::vector<uint8_t> typ1_wrapper(bool lying_length) {
    // The 12-byte SFNT header holds the tag, a table count of 1 and zeros for the search fields.
    // One 16-byte table record follows, so the table data starts at 12 + 16 = 28, the offset
    // written below.
    std::vector<uint8_t> out = {'t', 'y', 'p', '1', 0, 1, 0, 0, 0, 0, 0, 0};
    // SFNT numbers are big-endian, so the highest byte goes first: 28 is written as 00 00 00 1C.
    auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto font = glyphane_test::font_block();
    be32(GH_MAKE_TAG('T', 'Y', 'P', '1'));
    // The record's checksum stays 0, and the wrapper with the true length still opens.
    be32(0);
    be32(28);
    // The table covers 24 leading bytes plus the font. The lying variant adds 100000 to the
    // declared length only, while the data keeps its size.
    be32(static_cast<uint32_t>(24 + font.size() + (lying_length ? 100000 : 0)));
    // Growing from 28 to 52 bytes adds the 24 zero bytes that open the table, so the font itself
    // begins at offset 52.
    out.resize(28 + 24, 0);
    out.insert(out.end(), font.begin(), font.end());
    return out;
}

// The wrapper does not start with the magic the test drivers read, so the face can only come from
// the font inside it. The open has to get past "truetype", find the 'TYP1' table, copy out its
// font and hand that to "type1".
TEST(FaceTest, PostScriptInsideSfntWrapper) {
    Engine e;
    static const GH_Driver_Class truetype = glyphane_test::make_driver_class("truetype", 0x100);
    static const GH_Driver_Class type1 = glyphane_test::make_driver_class("type1", 0x100);
    // With "testfont" gone, only the drivers named "truetype" and "type1" are left to take the
    // data.
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "testfont"));
    ASSERT_EQ(GH_Add_Module(e.lib, &truetype.root), 0);
    ASSERT_EQ(GH_Add_Module(e.lib, &type1.root), 0);
    // Drivers now answer Table_Missing for data they do not recognise, in place of
    // Unknown_File_Format. This is the answer that sends the open on to look for a wrapped
    // PostScript font.
    spec().unknown_error = GH_Err_Table_Missing;
    const auto wrapped = typ1_wrapper(false);
    GH_Face face = nullptr;
    ASSERT_EQ(
        GH_New_Memory_Face(e.lib, wrapped.data(), static_cast<ptrdiff_t>(wrapped.size()), 0, &face),
        0);
    EXPECT_STREQ(face->driver->root.clazz->module_name, "type1");
    EXPECT_EQ(face->face_flags & GH_FACE_FLAG_EXTERNAL_STREAM, 0);  // owns the copied block
    GH_Done_Face(face);
    // A table length past the data allocates nothing and fails.
    const auto lying = typ1_wrapper(true);
    EXPECT_EQ(
        GH_New_Memory_Face(e.lib, lying.data(), static_cast<ptrdiff_t>(lying.size()), 0, &face),
        GH_Err_Invalid_Table);
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "truetype"));
    GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "type1"));
    ASSERT_EQ(GH_Add_Module(e.lib, &glyphane_test::test_driver_class()->root), 0);
}

// A negative face index only asks whether the data is supported and how many faces it holds. The
// second half follows a stream owned by the caller through opening, referencing and closing a
// face.
TEST(FaceTest, ProbeOnlyAndClientStreams) {
    Engine e;
    spec().num_faces = 3;
    GH_Face face = nullptr;
    ASSERT_EQ(e.open(nullptr, -1), 0);  // supported; nothing stays
    auto* driver = reinterpret_cast<GH_Driver>(GH_Get_Module(e.lib, "testfont"));
    // The empty list shows that the probe did not leave its temporary face registered with the
    // driver.
    EXPECT_EQ(driver->faces_list.head, nullptr);
    // Given a pointer, the same probe returns a face that carries num_faces but has no glyph slot
    // or size. It still has to be closed like any other.
    ASSERT_EQ(e.open(&face, -1), 0);
    EXPECT_EQ(face->num_faces, 3);
    EXPECT_EQ(face->glyph, nullptr);
    EXPECT_EQ(face->size, nullptr);
    GH_Done_Face(face);

    // A client stream is closed with the face but not freed.
    GH_StreamRec client{};
    GH_Stream_OpenMemory(&client, e.block.data(), static_cast<uint32_t>(e.block.size()));
    GH_Open_Args args{};
    args.flags = GH_OPEN_STREAM;
    args.stream = &client;
    // Index 2 is the last valid one, since the spec announces three faces.
    ASSERT_EQ(GH_Open_Face(e.lib, &args, 2, &face), 0);
    EXPECT_EQ(face->face_index, 2);
    // The flag marks the stream as the caller's. Here the record lives on the stack, so an attempt
    // to free it with the face would be an error.
    EXPECT_NE(face->face_flags & GH_FACE_FLAG_EXTERNAL_STREAM, 0);
    EXPECT_EQ(face->stream, &client);
    // The face now holds two references, one from the open and one from this call. The first
    // GH_Done_Face drops to one and leaves the face in the driver's list; the second destroys it,
    // after which only the list may be looked at.
    ASSERT_EQ(GH_Reference_Face(face), 0);
    EXPECT_EQ(GH_Done_Face(face), 0);
    EXPECT_EQ(driver->faces_list.head->data, face);  // still referenced
    EXPECT_EQ(GH_Done_Face(face), 0);
    EXPECT_EQ(driver->faces_list.head, nullptr);
    EXPECT_EQ(GH_Done_Face(nullptr), GH_Err_Invalid_Face_Handle);
    EXPECT_EQ(GH_Reference_Face(nullptr), GH_Err_Invalid_Face_Handle);
}

TEST(FaceTest, FixUpsAttachAndRemoval) {
    Engine e;
    spec().height = -2384;
    spec().face_flags |= GH_FACE_FLAG_FIXED_SIZES;
    // Strikes with negative values must come out positive: a height of -16 becomes 16 and a y_ppem
    // of -0x400 becomes 0x400, which is 16 pixels in 26.6. The x_ppem of 0x9000 is 36864, more
    // than a signed 16-bit value can hold, so a narrowing step would spoil it.
    spec().strikes = {{-16, 8, 16 << 6, -0x9000, -0x400}};
    GH_Face face = e.open_ok();
    EXPECT_EQ(face->height, 2384);
    EXPECT_EQ(face->max_advance_height, 2384);
    EXPECT_EQ(face->available_sizes[0].height, 16);
    EXPECT_EQ(face->available_sizes[0].x_ppem, 0x9000);
    EXPECT_EQ(face->available_sizes[0].y_ppem, 0x400);
    // A new face starts with the identity transform: 0x10000 is 1.0 in 16.16, and clear flags mean
    // there is nothing to apply.
    EXPECT_EQ(face->internal->transform_matrix.xx, 0x10000);
    EXPECT_EQ(face->internal->transform_flags, 0);
    EXPECT_EQ(GH_Attach_File(face, nullptr), GH_Err_Invalid_Argument);
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("metrics.afm"), {'x'});
    // The file exists, so the error is about attaching and not about opening it.
    EXPECT_EQ(GH_Attach_File(face, dir.file("metrics.afm").c_str()), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Attach_Stream(nullptr, nullptr), GH_Err_Invalid_Face_Handle);
    // A second face with extra sizes and slots: removing the driver destroys both faces
    // regardless of references; the library's checks find nothing left.
    GH_Face other = e.open_ok();
    GH_Size extra;
    ASSERT_EQ(GH_New_Size(other, &extra), 0);
    // A slot may be created without asking for its pointer; the face owns it and frees it.
    ASSERT_EQ(GH_New_GlyphSlot(other, nullptr), 0);
    GH_Reference_Face(other);
    EXPECT_EQ(GH_Remove_Module(e.lib, GH_Get_Module(e.lib, "testfont")), 0);
    // The two blocks are the library and its pool. Both faces are gone by now, so neither may be
    // passed to GH_Done_Face.
    EXPECT_EQ(e.mem.live_blocks(), 2u);
    ASSERT_EQ(GH_Add_Module(e.lib, &glyphane_test::test_driver_class()->root), 0);
}

TEST(FaceTest, AllocationFailuresLeaveNothing) {
    // Fail every allocation of an open in turn: either the open succeeds or nothing is left.
    for (long fail = 0; fail < 40; ++fail) {
        // A fresh Engine for each round keeps the effects of one failure out of the next and
        // resets the spec, which is why the charmaps are set inside the loop.
        Engine e;
        spec().charmaps = {{3, 1, GH_ENCODING_UNICODE, 4, {{65, 1}}},
                           {3, 10, GH_ENCODING_UNICODE, 12, {{66, 2}}}};
        const size_t base = e.mem.live_blocks();
        // fail_at is an absolute position in the allocation count, so adding what the Engine has
        // already used makes round 0 hit the first allocation of the open.
        e.mem.fail_at = e.mem.allocations + fail;
        GH_Face face = nullptr;
        const GH_Error error = e.open(&face);
        // Injection is switched off before the clean-up, so a round whose failure point was never
        // reached cannot fail later on.
        e.mem.fail_at = -1;
        if (error) {
            EXPECT_EQ(error, GH_Err_Out_Of_Memory);
            EXPECT_EQ(e.mem.live_blocks(), base) << fail;
        } else {
            // Once fail exceeds the number of allocations an open makes, the open succeeds and the
            // round only checks an ordinary close.
            EXPECT_EQ(GH_Done_Face(face), 0);
        }
    }
}

// Most maps send code 65 to different glyphs, so the glyph index returned tells which map is
// active. The last block depends on a new Engine clearing the 17 charmaps that the block before it
// added.
TEST(FaceTest, CharmapChoiceAndSelection) {
    {
        Engine e;
        spec().charmaps = {{3, 10, GH_ENCODING_UNICODE, 12, {{0x10000, 3}}},
                           {3, 1, GH_ENCODING_UNICODE, 4, {{65, 1}}},
                           {1, 0, GH_ENCODING_APPLE_ROMAN, 6, {{65, 2}}}};
        GH_Face face = e.open_ok();
        ASSERT_EQ(face->num_charmaps, 3);
        EXPECT_EQ(face->charmap, face->charmaps[0]);  // UCS-4 wins whatever the order
        EXPECT_EQ(GH_Get_Char_Index(face, 0x10000), 3u);
        EXPECT_EQ(GH_Select_Charmap(face, GH_ENCODING_APPLE_ROMAN), 0);
        EXPECT_EQ(GH_Get_Char_Index(face, 65), 2u);
        // The face has charmaps, but none with this encoding, hence Invalid_Argument. A face
        // without any charmaps answers Invalid_CharMap_Handle instead, as the last block shows.
        EXPECT_EQ(GH_Select_Charmap(face, GH_ENCODING_SJIS), GH_Err_Invalid_Argument);
        EXPECT_EQ(GH_Select_Charmap(face, GH_ENCODING_NONE), GH_Err_Invalid_Argument);
        EXPECT_EQ(GH_Set_Charmap(face, face->charmaps[1]), 0);
        EXPECT_EQ(GH_Get_Char_Index(face, 65), 1u);
        EXPECT_EQ(GH_Get_Charmap_Index(face->charmaps[2]), 2);
        EXPECT_EQ(GH_Get_Charmap_Index(nullptr), -1);
        EXPECT_EQ(GH_Get_CMap_Format(face->charmaps[2]), 6);
        EXPECT_EQ(GH_Get_CMap_Language_ID(face->charmaps[2]), 7u);
        EXPECT_EQ(GH_Get_CMap_Format(nullptr), -1);
        // Destroying a charmap object shrinks the array and clears the selection.
        GH_CMap_Done(reinterpret_cast<GH_CMap>(face->charmaps[1]));
        EXPECT_EQ(face->num_charmaps, 2);
        // The destroyed map was the one selected by GH_Set_Charmap above. Without a selection,
        // character lookups give 0 and GH_Load_Char takes the code as a glyph index.
        EXPECT_EQ(face->charmap, nullptr);
        EXPECT_EQ(GH_Get_Char_Index(face, 65), 0u);
        EXPECT_EQ(GH_Load_Char(face, 1, GH_LOAD_NO_SCALE), 0);  // code is the glyph index
        EXPECT_EQ(face->glyph->outline.n_points,
                  static_cast<int16_t>(glyphane_test::glyphs()[1].points.size()));
    }
    {
        Engine e;
        spec().charmaps = {{3, 1, GH_ENCODING_UNICODE, 4, {{65, 1}}},
                           {3, 1, GH_ENCODING_UNICODE, 4, {{65, 2}}}};
        GH_Face face = e.open_ok();
        EXPECT_EQ(face->charmap, face->charmaps[1]);  // the later of two equal maps
    }
    {
        // Only the first 16 entries can be selected.
        Engine e;
        for (int i = 0; i < 16; ++i)
            spec().charmaps.push_back({1, 0, GH_ENCODING_APPLE_ROMAN, 6, {{65, 2}}});
        // Sixteen Roman maps fill indices 0 to 15, so this Unicode map lands on index 16, the
        // first one out of reach. The face therefore opens with no map selected, although a
        // Unicode one is present.
        spec().charmaps.push_back({3, 1, GH_ENCODING_UNICODE, 4, {{65, 1}}});
        GH_Face face = e.open_ok();
        EXPECT_EQ(face->charmap, nullptr);
        EXPECT_EQ(GH_Select_Charmap(face, GH_ENCODING_UNICODE), GH_Err_Invalid_CharMap_Handle);
        // The result -16 cannot be confused with a selectable index, 0 to 15, or with the -1 given
        // for a null charmap.
        EXPECT_EQ(GH_Get_Charmap_Index(face->charmaps[16]), -16);
        EXPECT_EQ(GH_Set_Charmap(face, face->charmaps[16]), GH_Err_Invalid_Argument);
        EXPECT_EQ(GH_Get_Char_Index(face, 65), 0u);
    }
    {
        Engine e;
        GH_Face face = e.open_ok();  // no charmaps at all
        EXPECT_EQ(GH_Select_Charmap(face, GH_ENCODING_APPLE_ROMAN), GH_Err_Invalid_CharMap_Handle);
        EXPECT_EQ(GH_Set_Charmap(face, nullptr), GH_Err_Invalid_CharMap_Handle);
        // The start value of 9 makes it visible that the call writes 0 when there is no charmap to
        // walk.
        uint32_t g = 9;
        EXPECT_EQ(GH_Get_First_Char(face, &g), 0u);
        EXPECT_EQ(g, 0u);
    }
}

TEST(FaceTest, CharacterWalkAndVariants) {
    Engine e;
    // Valid glyph indices run from 0 to n - 1, so the entries for codes 32 and 66, which map to n
    // and n + 5, point past the last glyph.
    const auto n = static_cast<uint32_t>(glyphane_test::glyphs().size());
    spec().charmaps = {
        {3, 1, GH_ENCODING_UNICODE, 4, {{0, 2}, {32, n}, {65, 1}, {66, n + 5}, {90, 4}}},
        {0, 5, GH_ENCODING_UNICODE, 14, {{65, 7}}}};
    GH_Face face = e.open_ok();
    // The variation-selector map is Unicode too, but never the face's choice.
    ASSERT_EQ(face->charmap, face->charmaps[0]);
    uint32_t g = 0;
    // Code 0 is a real entry here, mapped to glyph 2. A returned code of 0 therefore does not mean
    // the end of the walk; only a glyph index of 0 does, as after code 90.
    EXPECT_EQ(GH_Get_First_Char(face, &g), 0u);
    EXPECT_EQ(g, 2u);
    // Codes mapped to glyphs not below num_glyphs are skipped.
    EXPECT_EQ(GH_Get_Next_Char(face, 0, &g), 65u);
    EXPECT_EQ(g, 1u);
    EXPECT_EQ(GH_Get_Next_Char(face, 65, &g), 90u);
    EXPECT_EQ(GH_Get_Next_Char(face, 90, &g), 0u);
    EXPECT_EQ(g, 0u);
    EXPECT_EQ(GH_Set_Charmap(face, face->charmaps[1]), GH_Err_Invalid_Argument);  // format 14
    // The variant queries find the format 14 map on the face by themselves: the selected charmap
    // is still charmaps[0], since selecting the other was just refused.
    EXPECT_EQ(GH_Face_GetCharVariantIndex(face, 65, 0xFE00), 7u);
    EXPECT_EQ(GH_Face_GetCharVariantIndex(face, 65, 0xFE01), 0u);
    // The answer 0 means the variant exists but is not the default glyph, while -1 means there is
    // no such variant. A null face also gives -1.
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(face, 65, 0xFE00), 0);
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(face, 65, 0xFE0F), -1);
    ASSERT_NE(GH_Face_GetVariantSelectors(face), nullptr);
    EXPECT_EQ(GH_Face_GetVariantSelectors(face)[0], 0xFE00u);
    EXPECT_NE(GH_Face_GetVariantsOfChar(face, 65), nullptr);
    EXPECT_NE(GH_Face_GetCharsOfVariant(face, 0xFE00), nullptr);
    EXPECT_EQ(GH_Face_GetVariantSelectors(nullptr), nullptr);
    EXPECT_EQ(GH_Face_GetCharVariantIsDefault(nullptr, 65, 0xFE00), -1);
}

TEST(FaceTest, NameQueriesAndServiceCaches) {
    Engine e;
    GH_Face face = e.open_ok();
    char name[8];
    EXPECT_EQ(GH_Get_Glyph_Name(face, 3, name, sizeof name), 0);
    EXPECT_STREQ(name, "g3");
    std::strcpy(name, "junk");
    // num_glyphs is one past the last valid index. On failure the buffer is emptied, so a caller
    // does not read the "junk" left from before.
    EXPECT_EQ(GH_Get_Glyph_Name(face, static_cast<uint32_t>(face->num_glyphs), name, sizeof name),
              GH_Err_Invalid_Argument);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(GH_Get_Name_Index(face, "g5"), 5u);
    EXPECT_STREQ(GH_Get_Postscript_Name(face), "TestFont-Regular");
    EXPECT_STREQ(GH_Get_X11_Font_Format(face), "Test");
    EXPECT_EQ(GH_Get_X11_Font_Format(nullptr), nullptr);
    // A cached absent service is not asked for again.
    const int before = glyphane_test::log().get_interface_calls;
    GH_WinFNT_HeaderRec header;
    EXPECT_EQ(GH_Get_WinFNT_Header(face, &header), GH_Err_Invalid_Argument);
    EXPECT_EQ(glyphane_test::log().get_interface_calls, before + 1);
    EXPECT_EQ(GH_Get_WinFNT_Header(face, &header), GH_Err_Invalid_Argument);
    EXPECT_EQ(glyphane_test::log().get_interface_calls, before + 1);
    // Absence is stored as a special marker and not as null, because null means the driver has not
    // been asked yet. That is why the second header query does not raise the call count.
    EXPECT_EQ(face->internal->service_winfnt, gh_service_absent());
    GH_Get_Postscript_Name(face);  // cached by the first call above
    EXPECT_EQ(glyphane_test::log().get_interface_calls, before + 1);
    // Not an SFNT face: the SFNT queries answer their neutral results.
    EXPECT_EQ(GH_Get_Sfnt_Table(face, 0), nullptr);
    uint32_t len = 0;
    // The face itself is valid; these two calls use the handle error to say that it is not an SFNT
    // face.
    EXPECT_EQ(GH_Load_Sfnt_Table(face, 0, 0, nullptr, &len), GH_Err_Invalid_Face_Handle);
    EXPECT_EQ(GH_Sfnt_Table_Info(face, 0, nullptr, &len), GH_Err_Invalid_Face_Handle);
    EXPECT_EQ(GH_Get_Sfnt_Name_Count(face), 0u);
    GH_SfntName sn;
    EXPECT_EQ(GH_Get_Sfnt_Name(face, 0, &sn), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_Gasp(face, 12), -1);
}

TEST(FaceTest, FrontEndsWithoutTheirService) {
    Engine e;
    GH_Face face = e.open_ok();
    const char* reg = "x";
    const char* ord = "y";
    // The outputs here and below start with values that are not neutral, so the checks prove that
    // a failing call really resets them.
    int32_t sup = 5;
    EXPECT_EQ(GH_Get_CID_Registry_Ordering_Supplement(face, &reg, &ord, &sup),
              GH_Err_Invalid_Argument);
    EXPECT_EQ(reg, nullptr);
    EXPECT_EQ(ord, nullptr);
    EXPECT_EQ(sup, 0);
    uint8_t is_cid = 1;
    EXPECT_EQ(GH_Get_CID_Is_Internally_CID_Keyed(face, &is_cid), GH_Err_Invalid_Argument);
    EXPECT_EQ(is_cid, 0);
    uint32_t cid = 9;
    EXPECT_EQ(GH_Get_CID_From_Glyph_Index(face, 1, &cid), GH_Err_Invalid_Argument);
    EXPECT_EQ(cid, 0u);
    const char* enc = "x";
    EXPECT_EQ(GH_Get_BDF_Charset_ID(face, &enc, &reg), GH_Err_Invalid_Argument);
    EXPECT_EQ(enc, nullptr);
    BDF_PropertyRec prop;
    prop.type = BDF_PROPERTY_TYPE_ATOM;
    EXPECT_EQ(GH_Get_BDF_Property(face, "FOUNDRY", &prop), GH_Err_Invalid_Argument);
    EXPECT_EQ(prop.type, BDF_PROPERTY_TYPE_NONE);
    PS_FontInfoRec info;
    EXPECT_EQ(GH_Get_PS_Font_Info(face, &info), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Has_PS_Glyph_Names(face), 0);
    PS_PrivateRec priv;
    EXPECT_EQ(GH_Get_PS_Font_Private(face, &priv), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_PS_Font_Value(face, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(GH_Get_FSType_Flags(face), 0);
    EXPECT_EQ(GH_Get_FSType_Flags(nullptr), 0);
    GH_Multi_Master mm;
    GH_MM_Var* var = nullptr;
    EXPECT_EQ(GH_Get_Multi_Master(face, &mm), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_MM_Var(face, &var), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_Multi_Master(nullptr, &mm), GH_Err_Invalid_Face_Handle);
    // The face's flags are checked before the service is looked up, so the cache still holds null
    // and not the marker for an absent service.
    EXPECT_EQ(face->internal->service_multi_masters, nullptr);  // flag not set: not asked

    // A size of 12 * 64 is 12 points in 26.6, which at 72 dpi is 12 pixels per em. It gives the
    // size real scales for the metrics query to report.
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 12 * 64, 72, 72), 0);
    uint32_t ores = 0, mres = 0;
    GH_Fixed xs = 0, ys = 0;
    // The call reports an error for a font that is not PFR, yet still fills in usable values: the
    // em size for both resolutions and the scales of the active size.
    EXPECT_EQ(GH_Get_PFR_Metrics(face, &ores, &mres, &xs, &ys), GH_Err_Unknown_File_Format);
    EXPECT_EQ(ores, 2048u);
    EXPECT_EQ(mres, 2048u);
    EXPECT_EQ(xs, face->size->metrics.x_scale);
    EXPECT_EQ(ys, face->size->metrics.y_scale);
    int32_t adv;
    EXPECT_EQ(GH_Get_PFR_Advance(face, 1, &adv), GH_Err_Invalid_Argument);
    // The key holds the left glyph in the upper 16 bits and the right one in the lower, so the
    // pair 1, 2 is 65538. Setting it after the open works because the driver reads the spec when
    // kerning is requested.
    spec().kerning = {{(1u << 16) | 2u, -150}};
    GH_Vector kern;
    EXPECT_EQ(GH_Get_PFR_Kerning(face, 1, 2, &kern), 0);
    EXPECT_EQ(kern.x, -150);  // font units

    uint8_t* t[5] = {};
    // The null third output is rejected before the missing validator matters; with all five
    // pointers present, the answer becomes Unimplemented_Feature.
    EXPECT_EQ(GH_OpenType_Validate(face, 0, &t[0], &t[1], nullptr, &t[3], &t[4]),
              GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_OpenType_Validate(face, 0, &t[0], &t[1], &t[2], &t[3], &t[4]),
              GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_TrueTypeGX_Validate(face, 0, t, 5), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_ClassicKern_Validate(face, 0, nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_ClassicKern_Validate(nullptr, 0, t), GH_Err_Invalid_Face_Handle);
    GH_OpenType_Free(face, nullptr);
    EXPECT_EQ(GH_Library_SetLcdFilter(e.lib, 1), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Library_SetLcdFilterWeights(e.lib, nullptr), GH_Err_Unimplemented_Feature);
    GH_Fixed track;
    EXPECT_EQ(GH_Get_Track_Kerning(face, 12 << 16, 1, &track), GH_Err_Unimplemented_Feature);
}

}  // namespace
