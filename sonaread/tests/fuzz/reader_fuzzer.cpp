// Arbitrary bytes (page checksums repaired, so damaged copies of real files still reach the
// codec) opened through memory callbacks, seekable and not; headers, chain mapping, the first
// reads, a raw seek and the queries.
#include <vector>

#include "suite/fuzz.h"
#include "tests/support/ogg_fixup.h"
#include "tests/support/reader_util.h"

namespace {

void exercise(const std::vector<uint8_t>& data, bool seekable) {
    reader_test::MemSource src;
    src.data = data;
    ov_file vf;
    if (ov_open_callbacks(&src, &vf, nullptr, 0, reader_test::MemSource::callbacks(seekable)) != 0)
        return;
    char buf[4096];
    int link;
    for (int i = 0; i < 12; ++i) {
        const long n = i % 3 ? ov_read(&vf, buf, sizeof buf, i & 1, 2 - (i % 4 == 0), 1, &link)
                             : ov_read_float(&vf, nullptr, 500, &link);
        if (n == 0 || (n < 0 && n != VORBIS_HOLE)) break;
    }
    for (int i = -1; i <= ov_streams(&vf); ++i) {
        ov_pcm_total(&vf, i);
        ov_time_total(&vf, i);
        ov_bitrate(&vf, i);
        ov_serialnumber(&vf, i);
        ov_info(&vf, i);
    }
    ov_time_tell(&vf);
    ov_bitrate_instant(&vf);
    if (seekable && ov_raw_seek(&vf, vf.end / 2) == 0)
        ov_read(&vf, buf, sizeof buf, 0, 2, 1, &link);
    ov_clear(&vf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    vorbis_test::fix_page_checksums(input);
    exercise(input, true);
    exercise(input, false);
    return 0;
}
