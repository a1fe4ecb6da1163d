// Writes the video fuzzer's seeds: small bare video streams made by the test writer.
#include <string>

#include "suite/test_support.h"
#include "tests/support/video_writer.h"

using video_test::IntraOptions;
using video_test::VideoWriter;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    {
        VideoWriter w;
        w.sequence(48, 32);
        w.group(0);
        w.intra_picture(video_test::test_picture(48, 32, 0),
                        IntraOptions().with_quant(3).with_escapes(4).with_stuffing(2));
        w.intra_picture(video_test::test_picture(48, 32, 1), IntraOptions().with_quant_changes(2));
        w.sequence_end();
        suite::test::write_file(dir + "/intra.m1v", w.bytes());
    }
    {
        uint8_t matrix[64];
        for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(4 + i);
        VideoWriter w;
        w.sequence(32, 32, 9, matrix);
        w.group(1, false);
        w.intra_picture(video_test::test_picture(32, 32, 2), IntraOptions().with_quant(1));
        w.other_picture(3);
        w.other_picture(2);
        w.other_picture(4);
        w.sequence_end();
        w.sequence(16, 16);
        w.intra_picture(video_test::test_picture(16, 16, 3), IntraOptions().with_dc_only());
        suite::test::write_file(dir + "/sequences.m1v", w.bytes());
    }
    {
        VideoWriter w;
        w.sequence(720, 16);
        w.intra_picture(video_test::test_picture(720, 16, 4),
                        IntraOptions().with_dc_only().with_slices({0, 7, 40, 44}));
        suite::test::write_file(dir + "/wide.m1v", w.bytes());
    }
    return 0;
}
