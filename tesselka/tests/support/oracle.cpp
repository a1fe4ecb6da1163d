// Test support: the python3-tifffile oracle.
#include "tests/support/oracle.h"

#include <fstream>
#include <sstream>

#include "suite/test_support.h"

namespace tiff_test {

namespace {

std::string script() {
    return std::string(TESSELKA_TEST_SUPPORT) + "/tifffile_oracle.py";
}

std::string quote(const std::string& s) {
    return "'" + s + "'";
}

}  // namespace

bool oracle_write(const std::string& kase, const std::string& path) {
    return suite::test::run_command(std::string(SUITE_PYTHON) + " " + quote(script()) + " write " +
                                    kase + " " + quote(path)) == 0;
}

OracleFile oracle_dump(const std::string& path) {
    OracleFile f;
    const std::string out = path + ".dump";
    if (suite::test::run_command(std::string(SUITE_PYTHON) + " " + quote(script()) + " dump " +
                                 quote(path) + " > " + quote(out)) != 0)
        return f;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "bigtiff") {
            std::string order;
            int big = 0;
            ls >> big >> word >> order;
            f.bigtiff = big != 0;
            f.big_endian = order == ">";
        } else if (word == "page") {
            f.pages.emplace_back();
            ls >> f.pages.back().offset;
        } else if (word == "tag") {
            int code = 0;
            OracleTag t;
            ls >> code >> t.type >> t.count;
            std::string item;
            while (ls >> item) {
                if (item[0] == '"') {
                    t.is_text = true;
                    for (size_t i = 1; i + 1 < item.size(); i += 2)
                        t.text += static_cast<char>(std::stoi(item.substr(i, 2), nullptr, 16));
                } else {
                    t.numbers.push_back(std::stod(item));
                }
            }
            f.pages.back().tags[code] = t;
        } else if (word == "offsets" || word == "counts") {
            auto& v = word == "offsets" ? f.pages.back().offsets : f.pages.back().counts;
            uint64_t x;
            while (ls >> x) v.push_back(x);
        }
    }
    return f;
}

std::vector<uint8_t> oracle_pixels(const std::string& path) {
    const std::string out = path + ".pixels";
    if (suite::test::run_command(std::string(SUITE_PYTHON) + " " + quote(script()) + " pixels " +
                                 quote(path) + " " + quote(out)) != 0)
        return {};
    return suite::test::read_file(out);
}

}  // namespace tiff_test
