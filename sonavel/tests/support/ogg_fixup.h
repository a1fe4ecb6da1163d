// Rewrites the checksum of every Ogg page found in a buffer, so that damaged copies of real
// files still reach the codec instead of being dropped by the page capture.
#pragma once

#include <cstdint>
#include <vector>

#include "strandel.h"

namespace vorbis_test {

inline void fix_page_checksums(std::vector<uint8_t>& data) {
    size_t at = 0;
    while (at + 27 <= data.size()) {
        if (data[at] != 'O' || data[at + 1] != 'g' || data[at + 2] != 'g' || data[at + 3] != 'S') {
            ++at;
            continue;
        }
        const size_t segments = data[at + 26];
        if (at + 27 + segments > data.size()) break;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i) body += data[at + 27 + i];
        if (at + 27 + segments + body > data.size()) break;
        ogg_page og;
        og.header = data.data() + at;
        og.header_len = static_cast<int32_t>(27 + segments);
        og.body = og.header + og.header_len;
        og.body_len = static_cast<int32_t>(body);
        ogg_page_checksum_set(&og);
        at += 27 + segments + body;
    }
}

}  // namespace vorbis_test
