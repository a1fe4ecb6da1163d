// Writes the video fuzzer's seeds: small bare video streams made by the test writer.
#include <string>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/video_writer.h"

using video_test::IntraOptions;
using video_test::Mb;
using video_test::MbPlan;
using video_test::PredictedOptions;
using video_test::VideoWriter;

// Builds six small streams and writes each to its own .m1v file in the directory given as the sole
// argument; any other argument count returns 2 before anything is written. Each block has its own
// VideoWriter, so no stream state carries over between files. Within a block the sequence call
// comes first and bytes() is read last. The later blocks choose macroblocks through plan lambdas
// whose result depends only on their argument.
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
        // Entries run from 4 to 67, so none is zero and all differ, which makes a mistake in
        // coefficient order visible.
        for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint8_t>(4 + i);
        VideoWriter w;
        w.sequence(32, 32, 9, matrix);
        w.group(1, false);
        w.intra_picture(video_test::test_picture(32, 32, 2), IntraOptions().with_quant(1));
        w.other_picture(3);
        w.other_picture(2);
        w.other_picture(4);
        w.sequence_end();
        // A second sequence in the same stream shrinks the picture from 32x32 to 16x16 and passes
        // no matrix of its own.
        w.sequence(16, 16);
        w.intra_picture(video_test::test_picture(16, 16, 3), IntraOptions().with_dc_only());
        suite::test::write_file(dir + "/sequences.m1v", w.bytes());
    }
    {
        VideoWriter w;
        w.sequence(720, 16);
        // 720 samples make one row of 45 macroblocks, so 44 in the slice list is the last index.
        w.intra_picture(video_test::test_picture(720, 16, 4),
                        IntraOptions().with_dc_only().with_slices({0, 7, 40, 44}));
        suite::test::write_file(dir + "/wide.m1v", w.bytes());
    }
    {
        // Predicted pictures: every macroblock kind, long vectors and skipped macroblocks.
        const auto plan = [](int a) {
            static const Mb kinds[] = {Mb::kForward,      Mb::kSkipped, Mb::kBackward,
                                       Mb::kInterpolated, Mb::kIntra,   Mb::kSkipped};
            MbPlan m;
            m.kind = kinds[a % 6];
            // Forward components stay within -60 to 59 and -20 to 19, backward ones within -7 to 7
            // and -4 to 4; a = 4 gives (-32, -16) and (3, 0). MPEG-1 f_code 3 spans -64 to 63, so
            // larger vectors would need a higher code below.
            m.fwd[0] = (a * 37) % 120 - 60;
            m.fwd[1] = (a * 11) % 40 - 20;
            m.bwd[0] = 7 - a % 15;
            m.bwd[1] = a % 9 - 4;
            // Since 3 divides the table length 6, kind and residual are tied: forward and
            // interpolated entries have none, backward and intra ones do.
            m.residual = a % 3 != 0;
            return m;
        };
        std::vector<video_test::Picture> sources;
        // One source for each letter of the group pattern below.
        for (int i = 0; i < 7; ++i) sources.push_back(video_test::test_picture(48, 32, i));
        VideoWriter w;
        w.sequence(48, 32);
        video_test::code_group(w, sources, "IBBPBBP", IntraOptions().with_quant(5),
                               PredictedOptions().with_f_codes(3, 1).with_plan(plan),
                               PredictedOptions().with_f_codes(3, 2).with_plan(plan));
        w.sequence_end();
        suite::test::write_file(dir + "/predicted.m1v", w.bytes());
    }
    {
        // B pictures: interpolated blocks with every half-sample parity and runs of skipped
        // macroblocks after each kind of coded one.
        const auto plan = [](int a) {
            static const Mb kinds[] = {Mb::kInterpolated, Mb::kInterpolated, Mb::kSkipped,
                                       Mb::kSkipped,      Mb::kForward,      Mb::kSkipped,
                                       Mb::kBackward,     Mb::kSkipped};
            // 6 and 2 are the 96x32 picture's size in macroblocks and must change with it. The
            // residual period 3 and the table length 8 share no factor, so each table entry occurs
            // with and without a residual.
            return video_test::inward_plan(a, 6, 2, kinds[a % 8], a % 3 == 0);
        };
        std::vector<video_test::Picture> sources;
        for (int i = 0; i < 4; ++i) sources.push_back(video_test::test_picture(96, 32, i));
        VideoWriter w;
        w.sequence(96, 32);
        video_test::code_group(w, sources, "IBBP", IntraOptions().with_quant(6),
                               PredictedOptions().with_plan(plan),
                               PredictedOptions().with_plan(plan));
        w.sequence_end();
        suite::test::write_file(dir + "/bframes.m1v", w.bytes());
    }
    {
        // B pictures of a closed group before its I picture, with the largest vectors.
        const auto plan = [](int a) {
            MbPlan m;
            m.kind = a % 2 ? Mb::kInterpolated : Mb::kForward;
            // Over a = 0 to 3, the four macroblocks of a 32x32 picture, the forward vectors are
            // (-1024, 1021), (1023, -1024), (-1024, -1024) and (1023, 1021), pairing both
            // horizontal extremes with both vertical ones.
            m.fwd[0] = a % 2 ? 1023 : -1024;
            m.fwd[1] = a % 3 ? -1024 : 1021;
            m.bwd[0] = -m.fwd[1];
            m.bwd[1] = -m.fwd[0] - 1;
            return m;
        };
        VideoWriter w;
        w.sequence(32, 32);
        w.group(0, true);
        // The returned picture is kept because both predicted pictures below take its address as a
        // reference.
        const video_test::Picture intra = w.intra_picture(video_test::test_picture(32, 32, 5));
        w.predicted_picture(3, video_test::test_picture(32, 32, 6), nullptr, &intra,
                            PredictedOptions().with_f_codes(7, 7).with_plan(plan));
        w.predicted_picture(2, video_test::test_picture(32, 32, 7), nullptr, &intra,
                            PredictedOptions().with_f_codes(7, 1).with_plan(plan));
        w.sequence_end();
        suite::test::write_file(dir + "/closed_b.m1v", w.bytes());
    }
    return 0;
}
