// Windows PFM files holding what the Type 1 kerning reader looks at (the version, the size, the
// extension table and the kerning pairs), and attaching bytes to a face.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "glyphane.h"

namespace glyphane_test {

// pairs: first code, second code, amount; version: the high byte of the version;
// extension_size: the extension table's size field.
inline std::vector<uint8_t> pfm_file(const std::vector<std::array<int32_t, 3>>& pairs,
                                     uint8_t version = 1, uint16_t extension_size = 30) {
    const size_t kern = 117 + 30;
    std::vector<uint8_t> f(kern + 2 + 4 * pairs.size(), 0);
    auto put16 = [&f](size_t at, uint32_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    f[1] = version;
    put32(2, static_cast<uint32_t>(f.size()));
    put16(99, 0);  // no width table
    put16(117, extension_size);
    put32(117 + 14, static_cast<uint32_t>(kern));
    put16(kern, static_cast<uint32_t>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        f[kern + 2 + 4 * i] = static_cast<uint8_t>(pairs[i][0]);
        f[kern + 3 + 4 * i] = static_cast<uint8_t>(pairs[i][1]);
        put16(kern + 4 + 4 * i, static_cast<uint16_t>(pairs[i][2]));
    }
    return f;
}

inline GH_Error attach_memory(GH_Face face, const std::vector<uint8_t>& data) {
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY;
    args.memory_base = data.data();
    args.memory_size = static_cast<ptrdiff_t>(data.size());
    return GH_Attach_Stream(face, &args);
}

}  // namespace glyphane_test
