// Arbitrary bytes (page checksums repaired, so damaged copies of real files still reach the
// codec) opened through memory callbacks, seekable and not (through a test open); headers, chain
// mapping, reads across links, the queries, and seeks of every kind, lapping and the half-rate
// switch at positions taken from the input.
#include <vector>

#include "suite/fuzz.h"
#include "tests/support/ogg_fixup.h"
#include "tests/support/reader_util.h"

namespace {

constexpr int kMaxReads = 48;

// Reads until the end, an error or kMaxReads calls, alternating the integer formats and floats.
void read_some(ov_file* vf, int reads) {
    char buf[4096];
    int link;
    for (int i = 0; i < reads; ++i) {
        const long n =
            i % 3 ? ov_read(vf, buf, sizeof buf, i & 1, 2 - (i % 4 == 0), i % 5 != 1, &link)
                  : ov_read_float(vf, nullptr, 500, &link);
        if (n == 0 || (n < 0 && n != VORBIS_HOLE)) break;
    }
}

void query(ov_file* vf) {
    for (int i = -1; i <= ov_streams(vf); ++i) {
        ov_raw_total(vf, i);
        ov_pcm_total(vf, i);
        ov_time_total(vf, i);
        ov_bitrate(vf, i);
        ov_serialnumber(vf, i);
        ov_info(vf, i);
        ov_comment(vf, i);
    }
    ov_seekable(vf);
    ov_raw_tell(vf);
    ov_pcm_tell(vf);
    ov_time_tell(vf);
    ov_bitrate_instant(vf);
    ov_halfrate_p(vf);
}

// Seeks of every kind, their lapping forms and the half-rate switch, at positions taken from the
// input, with a little reading after each; other is a second object on the same input.
void seek_around(ov_file* vf, ov_file* other, const std::vector<uint8_t>& data) {
    const int64_t bytes = vf->end > 0 ? vf->end : 0;
    const int64_t total = ov_pcm_total(vf, -1);
    const int64_t samples = total > 0 ? total : 0;
    const double seconds = ov_time_total(vf, -1);
    for (size_t i = 0; i < 12; ++i) {
        uint32_t r = 0x9e3779b9u * static_cast<uint32_t>(i + 1);
        for (size_t k = 0; k < 4 && !data.empty(); ++k)
            r = r * 31 + data[(i * 4 + k) % data.size()];
        const int64_t byte = static_cast<int64_t>(r % static_cast<uint64_t>(bytes + 1));
        const int64_t sample = static_cast<int64_t>(r % static_cast<uint64_t>(samples + 1));
        const double time = seconds * static_cast<double>(r % 1001) / 1000.0;
        switch ((r >> 8) % 13) {
            case 0:
                ov_raw_seek(vf, byte);
                break;
            case 1:
                ov_pcm_seek_page(vf, sample);
                break;
            case 2:
                ov_pcm_seek(vf, sample);
                break;
            case 3:
                ov_time_seek_page(vf, time);
                break;
            case 4:
                ov_time_seek(vf, time);
                break;
            case 5:
                ov_raw_seek_lap(vf, byte);
                break;
            case 6:
                ov_pcm_seek_page_lap(vf, sample);
                break;
            case 7:
                ov_pcm_seek_lap(vf, sample);
                break;
            case 8:
                ov_time_seek_page_lap(vf, time);
                break;
            case 9:
                ov_time_seek_lap(vf, time);
                break;
            case 10:
                ov_halfrate(vf, ov_halfrate_p(vf) != 1);
                break;
            case 11:
                ov_crosslap(vf, other);
                break;
            default:
                ov_crosslap(other, vf);
                break;
        }
        read_some(vf, 2);
        query(vf);
    }
}

// Seekable sources open at once; the others through a test open first, queried in between.
void exercise(const std::vector<uint8_t>& data, bool seekable) {
    reader_test::MemSource src;
    src.data = data;
    ov_file vf;
    const ov_callbacks callbacks = reader_test::MemSource::callbacks(seekable);
    if (seekable) {
        if (ov_open_callbacks(&src, &vf, nullptr, 0, callbacks) != 0) return;
    } else {
        if (ov_test_callbacks(&src, &vf, nullptr, 0, callbacks) != 0) return;
        query(&vf);
        if (ov_test_open(&vf) != 0) return;
    }
    read_some(&vf, kMaxReads);
    query(&vf);
    if (!seekable) {
        // The switch cannot seek back here: decoding goes on from the next packet.
        ov_halfrate(&vf, 1);
        read_some(&vf, 4);
        query(&vf);
    }
    if (seekable) {
        // The middle, a position derived from the data, and the start again.
        const int64_t end = vf.end > 0 ? vf.end : 1;
        const int64_t positions[] = {end / 2, static_cast<int64_t>(data.size() * 2654435761u) % end,
                                     0};
        for (int64_t pos : positions) {
            if (ov_raw_seek(&vf, pos) != 0) break;
            read_some(&vf, 4);
            query(&vf);
        }
        reader_test::MemSource other_src;
        other_src.data = data;
        ov_file other;
        if (ov_open_callbacks(&other_src, &other, nullptr, 0, callbacks) == 0) {
            seek_around(&vf, &other, data);
            ov_clear(&other);
        }
    }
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
