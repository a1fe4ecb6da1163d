// The library object and module registry: version and replacement rules, the 32-module limit,
// renderer list, services and properties, debug hooks, allocation and list functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "tests/support/counting_memory.h"

namespace {

using glyphane_test::CountingMemory;

// Drives the library and its registry through small hand-made module classes and an allocator that
// counts blocks and can refuse a chosen request. Classes start from plain_class, get flags or
// callbacks added, and are registered by pointer, so where they stay registered they are declared
// before the Library object and die after it. Library creates the object under test and, on
// leaving scope, checks that nothing is left allocated. The callbacks carry no test context, so
// they report through file-level counters and lists or through a pointer the test passes in.
GH_Module_Class plain_class(const char* name, GH_Fixed version = 0x10000,
                            GH_Fixed required = 0x20000) {
    GH_Module_Class c{};
    c.module_size = sizeof(GH_ModuleRec);
    c.module_name = name;
    c.module_version = version;
    c.module_requires = required;
    return c;
}

// Owns one reference to a library without modules. The destructor body runs before mem is
// destroyed, so the block count can still be read after the library is gone; a test that takes
// extra references must drop them itself, or that count is not zero.
struct Library {
    CountingMemory mem;
    GH_Library lib = nullptr;
    Library() { EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0); }
    ~Library() {
        if (lib) {
            EXPECT_EQ(GH_Done_Library(lib), 0);
        }
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    // Module names in registry order, which shows where a replacement or a removal left the
    // others.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < lib->num_modules; ++i)
            out.push_back(lib->modules[i]->clazz->module_name);
        return out;
    }
};

TEST(LibraryTest, CreateAndDestroyLeaveNothingLive) {
    CountingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(mem.memory(), &lib), 0);
    EXPECT_EQ(lib->refcount, 1u);
    EXPECT_EQ(lib->raster_pool_size, 16384u);
    EXPECT_EQ(lib->num_modules, 0u);
    int major, minor, patch;
    GH_Library_Version(lib, &major, &minor, &patch);
    // Folds the three parts into one number: 2 * 10000 + 4 * 100 + 11 = 20411.
    EXPECT_EQ(major * 10000 + minor * 100 + patch, 20411);
    // A null library gives version zero, and an output pointer may be null.
    GH_Library_Version(nullptr, &major, &minor, nullptr);
    EXPECT_EQ(major + minor, 0);
    ASSERT_EQ(GH_Reference_Library(lib), 0);
    EXPECT_EQ(GH_Done_Library(lib), 0);  // still referenced
    // The first call only lowered the count from 2 to 1, so the library record and its raster pool
    // are both still there.
    EXPECT_EQ(mem.live_blocks(), 2u);
    EXPECT_EQ(GH_Done_Library(lib), 0);
    EXPECT_EQ(mem.live_blocks(), 0u);
    EXPECT_EQ(GH_Done_Library(nullptr), GH_Err_Invalid_Library_Handle);
    EXPECT_EQ(GH_New_Library(nullptr, &lib), GH_Err_Invalid_Argument);
    // Failing either allocation leaves nothing behind and the out parameter untouched.
    for (long fail : {0L, 1L}) {
        // Requests are counted from zero: 0 refuses the first allocation, 1 the second, when the
        // first block already exists and has to be given back.
        CountingMemory m2;
        m2.fail_at = fail;
        GH_Library out = nullptr;
        EXPECT_EQ(GH_New_Library(m2.memory(), &out), GH_Err_Out_Of_Memory);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(m2.live_blocks(), 0u);
    }
}

TEST(LibraryTest, InitAndDoneGlyphane) {
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    ASSERT_NE(lib, nullptr);
    GH_Reference_Library(lib);
    EXPECT_EQ(GH_Done_Glyphane(lib), 0);  // keeps library and memory record
    // Reading lib here is valid only because the extra reference kept it alive through the first
    // call.
    EXPECT_EQ(lib->refcount, 1u);
    EXPECT_EQ(GH_Done_Glyphane(lib), 0);
    // Null is accepted here, while GH_Done_Library reports it as an invalid handle.
    EXPECT_EQ(GH_Done_Glyphane(nullptr), 0);
}

TEST(LibraryTest, VersionRules) {
    // Class records outlive the library that registers them.
    const GH_Module_Class too_new = plain_class("a", 0x10000, 0x20005);
    // The required version holds the major number in the high 16 bits and the minor in the low
    // ones. The library is 2.4, so 0x20004 is just met and 0x20005 is one minor version too new.
    const GH_Module_Class exact = plain_class("a", 0x10000, 0x20004);
    const GH_Module_Class same = plain_class("a", 0x10000);
    const GH_Module_Class newer = plain_class("a", 0x10001);
    const GH_Module_Class other = plain_class("b");
    Library l;
    EXPECT_EQ(GH_Add_Module(l.lib, &too_new), GH_Err_Invalid_Version);
    EXPECT_EQ(GH_Add_Module(l.lib, &exact), 0);
    EXPECT_EQ(GH_Add_Module(l.lib, &other), 0);
    // An equal version does not replace the registered module; it has to be higher. The next check
    // compares class addresses, since both records carry the name "a".
    EXPECT_EQ(GH_Add_Module(l.lib, &same), GH_Err_Lower_Module_Version);
    EXPECT_EQ(GH_Get_Module(l.lib, "a")->clazz, &exact);
    EXPECT_EQ(GH_Add_Module(l.lib, &newer), 0);  // replaces and goes to the end
    EXPECT_EQ(l.names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(GH_Get_Module(l.lib, "a")->clazz, &newer);
    EXPECT_EQ(GH_Add_Module(nullptr, &other), GH_Err_Invalid_Library_Handle);
    EXPECT_EQ(GH_Add_Module(l.lib, nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Get_Module(l.lib, nullptr), nullptr);
    // Names must match in full: the registered "a" does not answer for "ab".
    EXPECT_EQ(GH_Get_Module(l.lib, "ab"), nullptr);
    EXPECT_EQ(GH_Remove_Module(l.lib, nullptr), GH_Err_Invalid_Driver_Handle);
    GH_Module b = GH_Get_Module(l.lib, "b");
    EXPECT_EQ(GH_Remove_Module(l.lib, b), 0);
    // The module is no longer in the registry, so a second removal gets the same error as a null
    // one.
    EXPECT_EQ(GH_Remove_Module(l.lib, b), GH_Err_Invalid_Driver_Handle);
    EXPECT_EQ(l.names(), (std::vector<std::string>{"a"}));
}

TEST(LibraryTest, ThirtyTwoModulesAtMost) {
    std::vector<std::string> names;
    std::vector<GH_Module_Class> classes;
    for (int i = 0; i < 33; ++i) names.push_back("m" + std::to_string(i));
    // The classes keep pointers into the strings of names, so that vector has to be complete
    // first. Filling both in one loop would let a growing names move its strings and leave earlier
    // classes pointing at the old places.
    for (int i = 0; i < 33; ++i) classes.push_back(plain_class(names[i].c_str()));
    GH_Module_Class newer = plain_class("m5", 0x20000);
    Library l;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(GH_Add_Module(l.lib, &classes[i]), 0);
    EXPECT_EQ(GH_Add_Module(l.lib, &classes[32]), GH_Err_Too_Many_Drivers);
    // A same-name replacement never fails for lack of room.
    EXPECT_EQ(GH_Add_Module(l.lib, &newer), 0);
    // The old m5 left as the new one came in, so the count stays at 32 and the new module stands
    // last.
    EXPECT_EQ(l.lib->num_modules, 32u);
    EXPECT_EQ(l.names().back(), "m5");
}

// Module init failure and allocation failures leave no partly registered module.
int g_init_calls = 0;
// Refuses every module. The counter proves that registration got as far as the init call, so the
// test covers the undoing of a module that was already set up.
GH_Error failing_init(GH_Module) {
    ++g_init_calls;
    return GH_Err_Invalid_Argument;
}

TEST(LibraryTest, FailedRegistrationLeavesNothing) {
    Library l;  // nothing stays registered, so the classes may be locals
    GH_Module_Class c = plain_class("failing");
    c.module_init = failing_init;
    // These flags ask for extra bookkeeping, such as the library's auto_hinter pointer, which must
    // be empty again after the failure.
    c.module_flags = GH_MODULE_HINTER | GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE;
    // A font driver's record is larger than a plain module's, and module_size has to cover it.
    c.module_size = sizeof(GH_DriverRec);
    EXPECT_EQ(GH_Add_Module(l.lib, &c), GH_Err_Invalid_Argument);
    EXPECT_EQ(g_init_calls, 1);
    EXPECT_EQ(l.lib->num_modules, 0u);
    EXPECT_EQ(l.lib->auto_hinter, nullptr);
    EXPECT_EQ(l.mem.live_blocks(), 2u);  // library record and raster pool
    // Registering a font driver takes two allocations. Refusing the first and then the second
    // shows that the module record is released when only the later one fails.
    for (long fail = 0; fail < 2; ++fail) {
        GH_Module_Class d = plain_class("driver");
        d.module_flags = GH_MODULE_FONT_DRIVER;
        d.module_size = sizeof(GH_DriverRec);
        // fail_at counts from the creation of mem, so the requests the library has already made
        // are added.
        l.mem.fail_at = l.mem.allocations + fail;
        EXPECT_EQ(GH_Add_Module(l.lib, &d), GH_Err_Out_Of_Memory);
        EXPECT_EQ(l.mem.live_blocks(), 2u);
    }
    l.mem.fail_at = -1;
}

// A renderer with a raster class, counting raster objects.
int g_rasters = 0;
// Allocates a block just large enough for the allocator pointer. On failure it returns before
// touching the output or the counter, so g_rasters counts only rasters that exist.
GH_Error raster_new(GH_Memory memory, GH_Raster* raster) {
    GH_Error error = 0;
    auto* block = static_cast<GH_Memory*>(gh_mem_alloc(memory, sizeof(GH_Memory), &error));
    if (error) return error;
    *block = memory;  // the raster remembers its allocator
    *raster = reinterpret_cast<GH_Raster>(block);
    ++g_rasters;
    return 0;
}
// Receives only the raster, so the allocator comes from the block itself and is read before the
// block is freed.
void raster_done(GH_Raster raster) {
    --g_rasters;
    auto* block = reinterpret_cast<GH_Memory*>(raster);
    gh_mem_free(*block, block);
}
// Draws nothing. Its result tells the caller's flags apart: success with the anti-aliasing flag,
// an error without it.
GH_Error raster_render(GH_Raster, const GH_Raster_Params* params) {
    return (params->flags & GH_RASTER_FLAG_AA) ? 0 : GH_Err_Cannot_Render_Glyph;
}
// One entry per set_mode call, as module name and tag, for example "r2:1".
std::vector<std::string> g_modes;
// Records the call before judging it, so the refused tag 99 appears in the list too.
GH_Error set_mode(GH_Renderer r, uint32_t tag, void*) {
    g_modes.push_back(std::string(r->root.clazz->module_name) + ":" + std::to_string(tag));
    return tag == 99 ? GH_Err_Invalid_Argument : 0;
}

const GH_Raster_Class kRaster = {GH_GLYPH_FORMAT_OUTLINE, raster_new, nullptr, nullptr,
                                 raster_render,           raster_done};

// Builds a renderer around a plain class. Tests register the address of its root member, and
// module_size must be that of the full renderer record, because the module pointer is later cast
// to GH_Renderer.
GH_Renderer_Class renderer_class(const char* name, GH_Glyph_Format format) {
    GH_Renderer_Class c{};
    c.root = plain_class(name);
    c.root.module_flags = GH_MODULE_RENDERER;
    c.root.module_size = sizeof(GH_RendererRec);
    c.glyph_format = format;
    c.set_mode = set_mode;
    c.raster_class = &kRaster;
    return c;
}

// Walks the renderer list from head to tail. This order is separate from the module registry's and
// changes when a renderer is made current.
std::vector<std::string> renderer_names(GH_Library lib) {
    std::vector<std::string> out;
    for (GH_ListNode n = lib->renderers.head; n; n = n->next)
        out.push_back(static_cast<GH_Renderer>(n->data)->root.clazz->module_name);
    return out;
}

TEST(LibraryTest, RendererList) {
    // The counters are shared by the whole process, so a repeated run must not start from old
    // values.
    g_rasters = 0;
    g_modes.clear();
    GH_Renderer_Class r1 = renderer_class("r1", GH_GLYPH_FORMAT_OUTLINE);
    GH_Renderer_Class bits = renderer_class("bits", GH_GLYPH_FORMAT_BITMAP);
    GH_Renderer_Class r2 = renderer_class("r2", GH_GLYPH_FORMAT_OUTLINE);
    {
        // The inner scope destroys the library while the class records still exist, and before the
        // last check that no raster is left.
        Library l;
        ASSERT_EQ(GH_Add_Module(l.lib, &bits.root), 0);
        // A bitmap renderer does not become the current one; that place goes to the first outline
        // renderer, r1.
        EXPECT_EQ(l.lib->cur_renderer, nullptr);
        ASSERT_EQ(GH_Add_Module(l.lib, &r1.root), 0);
        ASSERT_EQ(GH_Add_Module(l.lib, &r2.root), 0);
        EXPECT_EQ(g_rasters, 2);  // only outline renderers get a raster
        EXPECT_EQ(renderer_names(l.lib), (std::vector<std::string>{"bits", "r1", "r2"}));
        auto* first = reinterpret_cast<GH_Renderer>(GH_Get_Module(l.lib, "r1"));
        auto* second = reinterpret_cast<GH_Renderer>(GH_Get_Module(l.lib, "r2"));
        EXPECT_EQ(l.lib->cur_renderer, first);
        EXPECT_EQ(GH_Get_Renderer(l.lib, GH_GLYPH_FORMAT_OUTLINE), first);
        // The node is a cursor: null starts at the head, and each call continues after the last
        // match. The three calls skip "bits", give r1 and r2, then null, which also resets the
        // cursor.
        GH_ListNode node = nullptr;
        EXPECT_EQ(GH_Lookup_Renderer(l.lib, GH_GLYPH_FORMAT_OUTLINE, &node), first);
        EXPECT_EQ(GH_Lookup_Renderer(l.lib, GH_GLYPH_FORMAT_OUTLINE, &node), second);
        EXPECT_EQ(GH_Lookup_Renderer(l.lib, GH_GLYPH_FORMAT_OUTLINE, &node), nullptr);
        EXPECT_EQ(node, nullptr);

        // set_mode refuses tag 99, so the parameter after it must never be passed on.
        GH_Parameter params[3] = {{1, nullptr}, {99, nullptr}, {3, nullptr}};
        EXPECT_EQ(GH_Set_Renderer(l.lib, second, 3, params), GH_Err_Invalid_Argument);
        EXPECT_EQ(g_modes, (std::vector<std::string>{"r2:1", "r2:99"}));
        // The switch happens before the parameters are applied and is not undone by their failure:
        // r2 is current and moved to the head of the list.
        EXPECT_EQ(l.lib->cur_renderer, second);
        EXPECT_EQ(renderer_names(l.lib), (std::vector<std::string>{"r2", "bits", "r1"}));
        EXPECT_EQ(GH_Set_Renderer(l.lib, second, 0, nullptr), 0);
        EXPECT_EQ(renderer_names(l.lib), (std::vector<std::string>{"r2", "bits", "r1"}));
        EXPECT_EQ(GH_Set_Renderer(l.lib, nullptr, 0, nullptr), GH_Err_Invalid_Argument);
        EXPECT_EQ(GH_Set_Renderer(nullptr, second, 0, nullptr), GH_Err_Invalid_Library_Handle);

        // Direct outline rendering goes to the current renderer's rasterizer.
        GH_Outline outline{};
        GH_Raster_Params rp{};
        rp.flags = GH_RASTER_FLAG_AA;
        EXPECT_EQ(GH_Outline_Render(l.lib, &outline, &rp), 0);
        EXPECT_EQ(rp.source, &outline);
        GH_Bitmap mono{};
        mono.pixel_mode = GH_PIXEL_MODE_MONO;
        // The bitmap's pixel mode decides the flags. Mono leaves anti-aliasing off, which
        // raster_render turns into an error; gray switches it on and succeeds.
        EXPECT_EQ(GH_Outline_Get_Bitmap(l.lib, &outline, &mono), GH_Err_Cannot_Render_Glyph);
        GH_Bitmap gray{};
        gray.pixel_mode = GH_PIXEL_MODE_GRAY;
        EXPECT_EQ(GH_Outline_Get_Bitmap(l.lib, &outline, &gray), 0);

        EXPECT_EQ(GH_Remove_Module(l.lib, &second->root), 0);
        // Removing the current renderer hands its place to the remaining outline renderer, passing
        // over "bits", and releases one raster.
        EXPECT_EQ(l.lib->cur_renderer, first);
        EXPECT_EQ(g_rasters, 1);
    }
    EXPECT_EQ(g_rasters, 0);
}

// Services and properties.
struct PropStore {
    // Goes from 0 to 42 when prop_set is reached with the caller's own pointer.
    int value = 0;
};
// Writes through the value pointer only to leave a mark the test can see. The cast is valid
// because the test passes an object that is not const.
GH_Error prop_set(GH_Module, const char* name, const void* value) {
    if (std::strcmp(name, "answer") != 0) return GH_Err_Missing_Property;
    static_cast<PropStore*>(const_cast<void*>(value))->value = 42;
    return 0;
}
// There is no getter, so reading a property reports an unimplemented feature even though setting
// one works.
const GH_Service_PropertiesRec kProps = {prop_set, nullptr};
const int32_t kEngine = 2;
// The null pair ends the list. "properties" stands in the middle, so a lookup has to go past
// entries that do not match.
const GH_ServiceDesc kServices[] = {{"sfnt-table", &kEngine},
                                    {"properties", &kProps},
                                    {"truetype-engine", &kEngine},
                                    {nullptr, nullptr}};
const void* get_interface(GH_Module, const char* id) {
    return gh_service_list_lookup(kServices, id);
}
const int32_t kOther = 7;
const GH_ServiceDesc kOtherServices[] = {{"other", &kOther}, {nullptr, nullptr}};
// Answers for "other" alone. A module can therefore offer services and still have no properties.
const void* other_interface(GH_Module, const char* id) {
    return gh_service_list_lookup(kOtherServices, id);
}

TEST(LibraryTest, ServicesAndProperties) {
    GH_Module_Class with = plain_class("truetype");
    with.get_interface = get_interface;
    with.module_interface = &kEngine;
    GH_Module_Class without = plain_class("raster1");
    GH_Module_Class other = plain_class("other");
    other.get_interface = other_interface;
    Library l;
    ASSERT_EQ(GH_Add_Module(l.lib, &without), 0);
    ASSERT_EQ(GH_Add_Module(l.lib, &with), 0);
    ASSERT_EQ(GH_Add_Module(l.lib, &other), 0);

    EXPECT_EQ(gh_service_list_lookup(kServices, "sfnt"), nullptr);  // prefix only
    EXPECT_EQ(gh_service_list_lookup(kServices, "sfnt-table"), &kEngine);
    EXPECT_EQ(gh_service_list_lookup(nullptr, "x"), nullptr);
    GH_Module tt = GH_Get_Module(l.lib, "truetype");
    EXPECT_EQ(gh_module_get_service(tt, "other"), &kOther);  // found in another module
    EXPECT_EQ(gh_module_get_service(tt, "missing"), nullptr);
    EXPECT_EQ(gh_module_get_service(nullptr, "other"), nullptr);
    // The value comes from the "truetype-engine" service of the module named "truetype", here
    // kEngine, which is 2.
    EXPECT_EQ(GH_Get_TrueType_Engine_Type(l.lib), 2);
    EXPECT_EQ(GH_Get_TrueType_Engine_Type(nullptr), 0);
    // This is the class's module_interface pointer, not a service looked up by name.
    EXPECT_EQ(GH_Get_Module_Interface(l.lib, "truetype"), &kEngine);
    EXPECT_EQ(GH_Get_Module_Interface(l.lib, "nothing"), nullptr);

    PropStore store;
    EXPECT_EQ(GH_Property_Set(l.lib, "truetype", "answer", &store), 0);
    EXPECT_EQ(store.value, 42);
    // The module's own error is passed through unchanged.
    EXPECT_EQ(GH_Property_Set(l.lib, "truetype", "question", &store), GH_Err_Missing_Property);
    EXPECT_EQ(GH_Property_Get(l.lib, "truetype", "answer", &store), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Property_Set(l.lib, "absent", "answer", &store), GH_Err_Missing_Module);
    // Two ways to lack properties give the same error: raster1 has no get_interface at all, and
    // "other" has one that does not know the service.
    EXPECT_EQ(GH_Property_Set(l.lib, "raster1", "answer", &store), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Property_Set(l.lib, "other", "answer", &store), GH_Err_Unimplemented_Feature);
    EXPECT_EQ(GH_Property_Set(l.lib, nullptr, "answer", &store), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Property_Get(l.lib, "truetype", "answer", nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Property_Set(nullptr, "truetype", "answer", &store),
              GH_Err_Invalid_Library_Handle);
}

// Only its address matters; the test compares it with the stored hook.
GH_Error hook_a(void*) {
    return 0;
}

TEST(LibraryTest, DebugHooksAndTracing) {
    Library l;
    GH_Set_Debug_Hook(l.lib, 0, hook_a);
    EXPECT_EQ(l.lib->debug_hooks[0], hook_a);
    GH_Set_Debug_Hook(l.lib, 4, hook_a);
    GH_Set_Debug_Hook(l.lib, 1, nullptr);
    GH_Set_Debug_Hook(l.lib, 0, nullptr);  // cannot be cleared
    EXPECT_EQ(l.lib->debug_hooks[0], hook_a);
    EXPECT_EQ(l.lib->debug_hooks[1], nullptr);
    EXPECT_EQ(GH_Trace_Get_Count(), 0);
    EXPECT_EQ(GH_Trace_Get_Name(0), nullptr);
}

TEST(LibraryTest, AllocationFunctions) {
    CountingMemory mem;
    GH_Memory m = mem.memory();
    // Starts as an error, so the zero below proves that the call itself cleared it.
    GH_Error error = -1;
    // A size of zero gives null without an error, so callers must look at error and not at the
    // pointer.
    EXPECT_EQ(gh_mem_alloc(m, 0, &error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(gh_mem_alloc(m, -1, &error), nullptr);
    EXPECT_EQ(error, GH_Err_Invalid_Argument);
    auto* p = static_cast<uint8_t*>(gh_mem_alloc(m, 8, &error));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[7], 0);
    // The arguments are item size, old count and new count. 8 * 0x10000000 is 0x80000000, one more
    // than a signed 32-bit size can hold; the old block comes back untouched.
    void* same = gh_mem_qrealloc(m, 8, 1, 0x10000000, p, &error);
    EXPECT_EQ(error, GH_Err_Array_Too_Large);
    EXPECT_EQ(same, p);
    EXPECT_EQ(gh_mem_qrealloc(m, 8, 1, -1, p, &error), p);
    EXPECT_EQ(error, GH_Err_Invalid_Argument);
    p[0] = 5;
    // Grows from 4 * 2 = 8 bytes to 4 * 6 = 24.
    p = static_cast<uint8_t*>(gh_mem_realloc(m, 4, 2, 6, p, &error));
    ASSERT_EQ(error, 0);
    EXPECT_EQ(p[0], 5);
    for (int i = 8; i < 24; ++i) EXPECT_EQ(p[i], 0);  // grown part zero-filled
    // Refuses just the next request, which is the reallocation; the allocations further down go
    // through.
    mem.fail_at = mem.allocations;
    EXPECT_EQ(gh_mem_qrealloc(m, 4, 6, 100, p, &error), p);  // old block kept
    EXPECT_EQ(error, GH_Err_Out_Of_Memory);
    EXPECT_EQ(gh_mem_qrealloc(m, 8, 3, 0, p, &error), nullptr);  // frees
    EXPECT_EQ(error, 0);
    EXPECT_EQ(mem.live_blocks(), 0u);

    char* s = static_cast<char*>(gh_mem_strdup(m, "glyph", &error));
    EXPECT_STREQ(s, "glyph");
    EXPECT_EQ(gh_mem_strdup(m, nullptr, &error), nullptr);
    EXPECT_EQ(error, 0);
    char buf[4];
    // A nonzero result reports truncation: four bytes hold three letters and the terminator.
    EXPECT_NE(gh_mem_strcpyn(buf, "glyph", sizeof buf), 0);
    EXPECT_STREQ(buf, "gly");
    EXPECT_EQ(gh_mem_strcpyn(buf, "gl", sizeof buf), 0);
    EXPECT_STREQ(buf, "gl");
    gh_mem_free(m, s);
    EXPECT_EQ(gh_mem_dup(m, "x", -1, &error), nullptr);
    EXPECT_EQ(error, GH_Err_Invalid_Argument);

    void* block = nullptr;
    EXPECT_EQ(GH_QAlloc(m, 0, &block), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(GH_QAlloc(m, -3, &block), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Alloc(m, 10, &block), 0);
    EXPECT_EQ(GH_Realloc(m, 10, 20, &block), 0);
    // The last byte of the part added by growing from 10 to 20.
    EXPECT_EQ(static_cast<uint8_t*>(block)[19], 0);
    EXPECT_EQ(GH_QRealloc(m, 20, 30, &block), 0);
    // Takes the pointer's address so that it can set the pointer to null.
    GH_Free(m, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

// Returns 77 at the third node. A nonzero result stops the walk and becomes the result of
// GH_List_Iterate, so the fourth value is not seen.
GH_Error collect(GH_ListNode node, void* user) {
    auto* out = static_cast<std::vector<int>*>(user);
    out->push_back(*static_cast<int*>(node->data));
    return out->size() == 3 ? 77 : 0;
}
// Notes the value and frees nothing, because the data are local integers; the nodes are freed by
// GH_List_Finalize.
void destroy_int(GH_Memory, void* data, void* user) {
    static_cast<std::vector<int>*>(user)->push_back(*static_cast<int*>(data));
}

TEST(LibraryTest, Lists) {
    CountingMemory mem;
    GH_ListRec list{};
    int values[4] = {1, 2, 3, 4};
    GH_ListNode nodes[4];
    GH_Error error;
    for (int i = 0; i < 4; ++i) {
        // The nodes come from mem because GH_List_Finalize gives them back to that allocator.
        nodes[i] =
            static_cast<GH_ListNode>(gh_mem_alloc(mem.memory(), sizeof(GH_ListNodeRec), &error));
        nodes[i]->data = &values[i];
    }
    GH_List_Add(&list, nodes[1]);
    GH_List_Add(&list, nodes[2]);
    // Insert puts a node at the head and Add at the tail, so the values end up as 1, 2, 3, 4.
    GH_List_Insert(&list, nodes[0]);
    GH_List_Add(&list, nodes[3]);
    std::vector<int> seen;
    EXPECT_EQ(GH_List_Iterate(&list, collect, &seen), 77);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GH_List_Find(&list, &values[2]), nodes[2]);
    // Moves 4 to the head, giving 4, 1, 2, 3. Taking out 2 leaves 4, 1, 3, the order in which the
    // nodes are destroyed below.
    GH_List_Up(&list, nodes[3]);
    GH_List_Remove(&list, nodes[1]);
    EXPECT_EQ(list.tail, nodes[2]);
    // Removal only unlinks the node, so the caller still has to free it.
    gh_mem_free(mem.memory(), nodes[1]);
    std::vector<int> destroyed;
    GH_List_Finalize(&list, destroy_int, mem.memory(), &destroyed);
    EXPECT_EQ(destroyed, (std::vector<int>{4, 1, 3}));
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(mem.live_blocks(), 0u);
}

}  // namespace
