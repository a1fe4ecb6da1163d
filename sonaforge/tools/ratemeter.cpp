// Measures the bitrate of every template with a rate map at each of its setting steps, over
// the training half of the test signals, and prints the rate map rows (bits per second per
// channel). An end point keeps the template's nominal value where the measure lies within 5% of
// it; a row that does not rise above the one before it is lifted 1% above that one, so that
// the map stays strictly rising for the template search.
//
//     sonaforge_ratemeter [TEMPLATES.cpp]    with a file: its rate map rows replaced in place
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/signals.h"

namespace {

const char* const kNames[] = {"rate_44_stereo",    "rate_44_51",        "rate_44_uncoupled",
                              "rate_32_stereo",    "rate_32_uncoupled", "rate_22_stereo",
                              "rate_22_uncoupled", "rate_16_stereo",    "rate_16_uncoupled",
                              "rate_11_stereo",    "rate_11_uncoupled", "rate_8_stereo",
                              "rate_8_uncoupled"};
// The nominal first and last rows of each template.
const double kEnds[13][2] = {{22500, 250001}, {14000, 240001}, {32000, 240001}, {18000, 190000},
                             {30000, 190000}, {15000, 86000},  {16000, 90000},  {12000, 86000},
                             {16000, 100000}, {8000, 44000},   {12000, 50000},  {6000, 32000},
                             {8000, 42000}};

// Replaces the definition of each row (from "const double <name>[" to its "};") in path.
bool rewrite(const char* path, const std::vector<std::string>& rows) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t at = text.find("const double " + std::string(kNames[i]) + "[");
        const size_t end = at == std::string::npos ? at : text.find("};", at);
        if (end == std::string::npos) {
            std::fprintf(stderr, "%s: no row %s\n", path, kNames[i]);
            return false;
        }
        text.replace(at, end + 2 - at, rows[i]);
    }
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sonaforge_test;
    std::vector<std::string> rows;
    for (int i = 0; i < 13; ++i) {
        const ve_setup_template* t = sonaforge::setup_list[i];
        const int ch = channels_for(t), rate = rate_for(t);
        const Channels in = program(kTraining, ch, rate);
        if (in.empty()) {
            std::fprintf(stderr, "the sound packages are missing (%s)\n", SONAVEL_SOUNDS_DIR);
            return 1;
        }
        const int m = t->mappings;
        std::vector<double> row;
        for (int k = 0; k <= m; ++k) {
            int result = 0;
            const auto e = encode_quality(in, rate, static_cast<float>(t->quality_map[k]), &result);
            if (result || e.result) return 1;
            row.push_back(std::round(audio_rate(e, in[0].size(), rate, ch)));
        }
        std::fprintf(stderr, "%s measured:", kNames[i]);
        for (double r : row) std::fprintf(stderr, " %.0f", r);
        std::fprintf(stderr, "\n");
        for (int end = 0; end < 2; ++end) {
            double& r = row[end ? m : 0];
            if (std::fabs(r / kEnds[i][end] - 1) <= 0.05) r = kEnds[i][end];
        }
        for (int k = 1; k <= m; ++k)
            if (row[k] <= row[k - 1]) row[k] = std::round(row[k - 1] * 1.01);
        std::string line =
            "const double " + std::string(kNames[i]) + "[" + std::to_string(m + 1) + "] = {";
        for (int k = 0; k <= m; ++k)
            line += (k ? ", " : "") + std::to_string(static_cast<long>(row[k]));
        line += "};";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        rows.push_back(line);
    }
    return argc > 1 && !rewrite(argv[1], rows) ? 1 : 0;
}
