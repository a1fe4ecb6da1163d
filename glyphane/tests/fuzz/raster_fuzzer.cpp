// Fuzz target of both rasterizers: an outline (points, tags, contour ends, fill rule) from the
// input, rendered by the anti-aliasing rasterizer into a guarded bitmap of either pitch sign or
// as spans with or without a clip box, then by the monochrome one into a guarded 1-bit bitmap,
// each over the standard or its smallest pool. Writes outside a bitmap and spans outside the
// clip box abort.
//
// Input: flags byte (bits 0-1 target: bitmap, bitmap bottom-up, spans, clipped spans; bit 2
// even-odd; bit 3 smallest pool; bit 4 raw contour ends; bits 5-6 coordinate shift), width,
// rows, clip x and y (signed; clip x's bits 0-4 also pick the monochrome outline flags ignore,
// smart and include-stubs drop-outs, high precision and single pass, bit 5 its pitch sign),
// contour count, one byte per contour (its point count, or its
// raw end), then 5 bytes per point: x and y (16-bit little-endian, 26.6), tag.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/black_raster.h"
#include "core/ghobjs.h"
#include "core/smooth.h"
#include "suite/fuzz.h"

namespace {

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    uint8_t u8() { return p < end ? *p++ : 0; }
    int16_t s16() {
        const unsigned lo = u8(), hi = u8();
        return static_cast<int16_t>(lo | hi << 8);
    }
    size_t left() const { return static_cast<size_t>(end - p); }
};

struct SpanCheck {
    GH_BBox clip;
    int last_y = INT32_MIN;
};

void check_spans(int y, int count, const GH_Span* spans, void* user) {
    auto* c = static_cast<SpanCheck*>(user);
    if (count < 1 || count > 32 || y < c->last_y || y < c->clip.y_min || y >= c->clip.y_max)
        std::abort();
    c->last_y = y;
    for (int i = 0; i < count; ++i) {
        const int x = spans[i].x, len = spans[i].len;
        if (!len || !spans[i].coverage || x < c->clip.x_min || x + len > c->clip.x_max)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, data + size};
    const uint8_t flags = in.u8();
    const int width = 1 + in.u8() % 128, rows = 1 + in.u8() % 128;
    const uint8_t clip_x_byte = in.u8();
    const int clip_x = static_cast<int8_t>(clip_x_byte) * 4,
              clip_y = static_cast<int8_t>(in.u8()) * 4;
    const int n_contours = 1 + in.u8() % 16;
    std::vector<int16_t> ends(static_cast<size_t>(n_contours));
    std::vector<uint8_t> lengths(static_cast<size_t>(n_contours));
    for (auto& l : lengths) l = in.u8();
    const int shift = (flags >> 5) & 3;
    const size_t n_points = std::min<size_t>(in.left() / 5, 200);
    if (n_points == 0) return 0;
    std::vector<GH_Vector> points(n_points);
    std::vector<uint8_t> tags(n_points);
    for (size_t i = 0; i < n_points; ++i) {
        // Coordinates reach 2^18 26.6 units (4096 pixels), well past any bitmap here.
        points[i].x = in.s16() * (1 << shift);
        points[i].y = in.s16() * (1 << shift);
        tags[i] = in.u8();
    }
    if (flags & 0x10) {
        for (int c = 0; c < n_contours; ++c) ends[c] = static_cast<int16_t>(lengths[c]);
        ends[n_contours - 1] = static_cast<int16_t>(n_points - 1);
    } else {
        int end = -1;
        for (int c = 0; c < n_contours; ++c) {
            end = std::min<int>(end + std::max<int>(1, lengths[c]), static_cast<int>(n_points) - 1);
            ends[c] = static_cast<int16_t>(end);
        }
        ends[n_contours - 1] = static_cast<int16_t>(n_points - 1);
    }
    GH_Outline outline{static_cast<int16_t>(n_contours),
                       static_cast<int16_t>(n_points),
                       points.data(),
                       tags.data(),
                       ends.data(),
                       flags & 4 ? GH_OUTLINE_EVEN_ODD_FILL : 0};

    const size_t pool_size = flags & 8 ? gh_grays_worker_size() + 2048 + 16 : GH_RENDER_POOL_SIZE;
    std::vector<uint8_t> pool(pool_size);
    GH_Memory memory = GH_New_Memory();
    GH_Raster raster = nullptr;
    if (gh_grays_raster.raster_new(memory, &raster)) std::abort();
    gh_grays_raster.raster_reset(raster, pool.data(), pool.size());

    GH_Raster_Params params{};
    params.source = &outline;
    params.flags = GH_RASTER_FLAG_AA;
    const int target = flags & 3;
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * rows + 2 * kGuard, 0xA5);
    GH_Bitmap bitmap{};
    SpanCheck check{{-32768, -32768, 32767, 32767}};
    if (target < 2) {
        bitmap.width = width;
        bitmap.rows = rows;
        bitmap.pitch = target ? -width : width;
        bitmap.buffer = buffer.data() + kGuard;
        params.target = &bitmap;
    } else {
        params.flags |= GH_RASTER_FLAG_DIRECT;
        params.gray_spans = check_spans;
        params.user = &check;
        if (target == 3) {
            params.flags |= GH_RASTER_FLAG_CLIP;
            params.clip_box = {clip_x, clip_y, clip_x + width, clip_y + rows};
            check.clip = params.clip_box;
        }
    }
    gh_grays_raster.raster_render(raster, &params);
    for (size_t i = 0; i < kGuard; ++i) {
        if (buffer[i] != 0xA5 || buffer[buffer.size() - 1 - i] != 0xA5) std::abort();
    }
    gh_grays_raster.raster_done(raster);

    // The monochrome rasterizer, both passes and every drop-out mode.
    constexpr int kMonoFlags[] = {GH_OUTLINE_IGNORE_DROPOUTS, GH_OUTLINE_SMART_DROPOUTS,
                                  GH_OUTLINE_INCLUDE_STUBS, GH_OUTLINE_HIGH_PRECISION,
                                  GH_OUTLINE_SINGLE_PASS};
    outline.flags = 0;
    for (int bit = 0; bit < 5; ++bit)
        if (clip_x_byte & (1 << bit)) outline.flags |= kMonoFlags[bit];
    const size_t mono_pool = flags & 8 ? gh_black_worker_size() + 2048 + 16 : GH_RENDER_POOL_SIZE;
    std::vector<uint8_t> pool2(mono_pool);
    if (gh_standard_raster.raster_new(memory, &raster)) std::abort();
    gh_standard_raster.raster_reset(raster, pool2.data(), pool2.size());
    const int pitch = (width + 15) / 16 * 2;
    std::vector<uint8_t> mono(static_cast<size_t>(pitch) * rows + 2 * kGuard, 0xA5);
    GH_Bitmap bits{};
    bits.width = width;
    bits.rows = rows;
    bits.pitch = clip_x_byte & 0x20 ? -pitch : pitch;
    bits.buffer = mono.data() + kGuard;
    bits.pixel_mode = GH_PIXEL_MODE_MONO;
    GH_Raster_Params mono_params{};
    mono_params.source = &outline;
    mono_params.target = &bits;
    gh_standard_raster.raster_render(raster, &mono_params);
    for (size_t i = 0; i < kGuard; ++i) {
        if (mono[i] != 0xA5 || mono[mono.size() - 1 - i] != 0xA5) std::abort();
    }
    gh_standard_raster.raster_done(raster);
    GH_Done_Memory(memory);
    return 0;
}
