// Test support: the python3-tifffile oracle.
#include "tests/support/oracle.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "suite/test_support.h"

namespace tiff_test {

namespace {

// Runs a Python script through the shell and turns its results into C++ values. Each public
// function builds one command line for all its paths. oracle_dump parses a line-based text report
// in which "file" and "page" lines select where later lines are stored, while oracle_pixels loads
// a raw file written beside each input. Results keep the order of the paths, and a failed command
// leaves them empty.
std::string script() {
    return std::string(TESSELKA_TEST_SUPPORT) + "/tifffile_oracle.py";
}

std::string quote(const std::string& s) {
    // Nothing inside is escaped, so a path must not contain a single quote.
    return "'" + s + "'";
}

}  // namespace

bool oracle_write(const std::vector<std::pair<std::string, std::string>>& cases_and_paths) {
    std::string cmd = std::string(SUITE_PYTHON) + " " + quote(script()) + " write";
    for (const auto& [kase, path] : cases_and_paths) cmd += " " + kase + " " + quote(path);
    return suite::test::run_command(cmd) == 0;
}

std::vector<OracleFile> oracle_dump(const std::vector<std::string>& paths) {
    std::vector<OracleFile> files(paths.size());
    if (paths.empty()) return files;
    const std::string out = paths[0] + ".dump";
    std::string cmd = std::string(SUITE_PYTHON) + " " + quote(script()) + " dump";
    for (const auto& p : paths) cmd += " " + quote(p);
    if (suite::test::run_command(cmd + " > " + quote(out)) != 0) return files;
    std::ifstream in(out);
    std::string line;
    OracleFile* f = nullptr;
    size_t next = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "file") {
            // Reports are matched to paths by position, not by name; a surplus one gets null and
            // its lines are skipped.
            f = next < files.size() ? &files[next++] : nullptr;
        } else if (!f) {
            continue;
        } else if (word == "bigtiff") {
            std::string order;
            int big = 0;
            // The second read into word just skips the label between the flag and the byte order.
            ls >> big >> word >> order;
            f->bigtiff = big != 0;
            f->big_endian = order == ">";
        } else if (word == "page") {
            f->pages.emplace_back();
            ls >> f->pages.back().offset;
        } else if (word == "tag") {
            int code = 0;
            OracleTag t;
            ls >> code >> t.type >> t.count;
            std::string item;
            while (ls >> item) {
                if (item[0] == '"') {
                    t.is_text = true;
                    // Text comes as hex pairs in double quotes: "4142" becomes AB. Starting at 1
                    // and stopping before the last character skips both quotes, and "" gives an
                    // empty text.
                    for (size_t i = 1; i + 1 < item.size(); i += 2)
                        t.text += static_cast<char>(std::stoi(item.substr(i, 2), nullptr, 16));
                } else {
                    t.numbers.push_back(std::stod(item));
                }
            }
            f->pages.back().tags[code] = t;
        } else if (word == "offsets" || word == "counts") {
            auto& v = word == "offsets" ? f->pages.back().offsets : f->pages.back().counts;
            uint64_t x;
            while (ls >> x) v.push_back(x);
        }
    }
    return files;
}

std::vector<std::vector<uint8_t>> oracle_pixels(const std::vector<std::string>& paths) {
    std::string cmd = std::string(SUITE_PYTHON) + " " + quote(script()) + " pixels";
    for (const auto& p : paths) cmd += " " + quote(p);
    std::vector<std::vector<uint8_t>> out(paths.size());
    if (suite::test::run_command(cmd) != 0) return out;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::ifstream in(paths[i] + ".pixels", std::ios::binary);
        // A pixel file that cannot be opened leaves its entry empty without disturbing the others.
        if (in) out[i].assign(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

}  // namespace tiff_test
