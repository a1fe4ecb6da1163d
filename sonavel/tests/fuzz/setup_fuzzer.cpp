// The codebooks, floors and residues of a setup header, taken from an Ogg file (page checksums
// repaired, so damaged copies still arrive) or from the raw input, and every decode book built.
#include <cstring>
#include <vector>

#include "suite/fuzz.h"
#include "tests/support/ogg_fixup.h"
#include "tests/support/setup_walk.h"
#include "tests/support/vorbis_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    std::vector<uint8_t> setup = input;
    if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
        vorbis_test::fix_page_checksums(input);
        auto packets = vorbis_test::packets_of(input);
        if (packets.size() < 3) return 0;
        setup = packets[2].data;
    }
    vorbis_info vi;
    vorbis_info_init(&vi);
    vi.channels = 2;
    vi.rate = 44100;
    vorbis_codec_setup* ci = vi.codec_setup;
    if (vorbis_test::walk_setup(&vi, setup.data(), setup.size())) {
        ci->fullbooks = static_cast<vorbis_book*>(
            std::calloc(static_cast<size_t>(ci->books), sizeof(vorbis_book)));
        for (int i = 0; i < ci->books; ++i)
            sonavel::vorbis_book_init_decode(ci->fullbooks + i, ci->book_param[i]);
    }
    vorbis_info_clear(&vi);
    return 0;
}
