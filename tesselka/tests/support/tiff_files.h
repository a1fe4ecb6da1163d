// Test support: small TIFF files built with TiffBuilder and opened over memory.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/support/ifd_builder.h"
#include "tests/support/memio.h"

namespace tiff_test {

// An uncompressed image of width x length 8-bit samples in strips of rows rows: the blobs hold
// the pattern (row * 7 + column * 3 + sample) & 0xFF, one blob per strip.
inline std::vector<Entry> gray_image(TiffBuilder& b, uint32_t width, uint32_t length, uint32_t rows,
                                     uint16_t samples = 1) {
    std::vector<uint64_t> offsets, counts;
    for (uint32_t r0 = 0; r0 < length; r0 += rows) {
        std::vector<uint8_t> blob;
        for (uint32_t r = r0; r < std::min(length, r0 + rows); ++r)
            for (uint32_t c = 0; c < width; ++c)
                for (uint16_t s = 0; s < samples; ++s)
                    blob.push_back(static_cast<uint8_t>(r * 7 + c * 3 + s));
        offsets.push_back(b.add_blob(blob));
        counts.push_back(blob.size());
    }
    return TiffBuilder::image_entries(b, width, length, 8, samples, rows, offsets, counts);
}

// Replaces or removes (when e is absent) the entry with tag; adds it (sorted) when missing.
inline void set_entry(std::vector<Entry>& entries, uint16_t tag, const Entry* e) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.tag == tag; });
    if (it != entries.end()) {
        if (e)
            *it = *e;
        else
            entries.erase(it);
        return;
    }
    if (!e) return;
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& x) { return x.tag > e->tag; });
    entries.insert(at, *e);
}

// How a whole image in host order (contiguous rows, or planes one after another) is cut into
// strips of rows rows or square tiles of side tile.
struct Cut {
    uint32_t width, length, rows, tile;
    size_t bytes;  // of one sample
    uint16_t spp;
    bool separate, tiled;
};

// The bytes of strip or tile index of img, tiles padded with zeros.
inline std::vector<uint8_t> cut_piece(const Cut& c, const std::vector<uint8_t>& img,
                                      uint32_t index) {
    const size_t px = c.separate ? c.bytes : c.bytes * c.spp;  // bytes of a pixel in a plane
    const size_t plane_size = size_t{c.width} * c.length * c.bytes;
    auto at = [&](uint32_t x, uint32_t y, uint32_t plane) {
        return img.data() + (c.separate ? plane * plane_size : 0) + (size_t{y} * c.width + x) * px;
    };
    std::vector<uint8_t> out;
    if (!c.tiled) {
        const uint32_t per_plane = (c.length + c.rows - 1) / c.rows;
        const uint32_t plane = index / per_plane, first = (index % per_plane) * c.rows;
        for (uint32_t y = first; y < std::min(c.length, first + c.rows); ++y)
            out.insert(out.end(), at(0, y, plane), at(0, y, plane) + c.width * px);
        return out;
    }
    const uint32_t across = (c.width + c.tile - 1) / c.tile;
    const uint32_t down = (c.length + c.tile - 1) / c.tile;
    const uint32_t plane = index / (across * down), t = index % (across * down);
    const uint32_t x0 = (t % across) * c.tile, y0 = (t / across) * c.tile;
    out.assign(size_t{c.tile} * c.tile * px, 0);
    for (uint32_t y = y0; y < std::min(c.length, y0 + c.tile); ++y)
        for (uint32_t x = x0; x < std::min(c.width, x0 + c.tile); ++x)
            memcpy(&out[(size_t{y - y0} * c.tile + (x - x0)) * px], at(x, y, plane), px);
    return out;
}

// A file in memory and the handle over it.
struct Opened {
    MemFile file;
    TIFF* tif = nullptr;
    Opened(std::vector<uint8_t> bytes, const char* mode) : file(std::move(bytes)) {
        tif = open_mem(&file, mode);
    }
    ~Opened() {
        if (tif) TIFFClose(tif);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// Every strip or tile of a file decoded, one after another, after a codec's data-format
// pseudo-tag is set to format (tag 0: none is set); empty when opening, the tag or a decode
// fails.
inline std::vector<uint8_t> read_pieces(std::vector<uint8_t> bytes, uint32_t tag, int format) {
    Opened o(std::move(bytes), "r");
    if (!o.tif || (tag != 0 && TIFFSetField(o.tif, tag, format) != 1)) return {};
    const bool tiled = TIFFIsTiled(o.tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(o.tif) : TIFFNumberOfStrips(o.tif);
    std::vector<uint8_t> buf(
        static_cast<size_t>(tiled ? TIFFTileSize(o.tif) : TIFFStripSize(o.tif))),
        out;
    for (uint32_t i = 0; i < n; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(o.tif, i, buf.data(), -1)
                                   : TIFFReadEncodedStrip(o.tif, i, buf.data(), -1);
        if (got <= 0) return {};
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

}  // namespace tiff_test
