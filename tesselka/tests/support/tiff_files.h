// Test support: small TIFF files built with TiffBuilder and opened over memory.
#pragma once

#include <algorithm>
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

}  // namespace tiff_test
