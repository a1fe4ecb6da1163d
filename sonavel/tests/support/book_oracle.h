// Test-side codebook oracle: codewords assigned by brute force (the lowest free codeword of each
// length, entry by entry), a bit-by-bit decoder over them, random complete codes, and a writer
// of codebook headers that does not use the library's packer.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "strandel.h"
#include "suite/test_support.h"

namespace book_oracle {

// Codewords (first bit as the most significant of len bits) for a length list; nullopt when
// some entry finds no free codeword.
inline std::optional<std::vector<uint32_t>> assign_codewords(const std::vector<int>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    std::vector<std::pair<int, uint32_t>> taken;
    for (size_t e = 0; e < lengths.size(); ++e) {
        const int len = lengths[e];
        if (len == 0) continue;
        bool found = false;
        for (uint64_t c = 0; c < (uint64_t{1} << len); ++c) {
            bool clash = false;
            for (auto [tl, tc] : taken) {
                // One must not be a prefix of the other.
                const int m = std::min(tl, len);
                if ((tc >> (tl - m)) == (c >> (len - m))) {
                    clash = true;
                    break;
                }
            }
            if (!clash) {
                codes[e] = static_cast<uint32_t>(c);
                taken.emplace_back(len, static_cast<uint32_t>(c));
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    return codes;
}

// Decodes one entry bit by bit; -1 when the packet ends inside a codeword.
struct TreeDecoder {
    std::map<std::pair<int, uint32_t>, int> table;
    int maxlen = 0;
    TreeDecoder(const std::vector<int>& lengths, const std::vector<uint32_t>& codes) {
        for (size_t e = 0; e < lengths.size(); ++e) {
            if (!lengths[e]) continue;
            table[{lengths[e], codes[e]}] = static_cast<int>(e);
            maxlen = std::max(maxlen, lengths[e]);
        }
    }
    int decode(oggpack* b) const {
        uint32_t code = 0;
        for (int len = 1; len <= maxlen; ++len) {
            const int bit = oggpack_read1(b);
            if (bit < 0) return -1;
            code = (code << 1) | static_cast<uint32_t>(bit);
            auto it = table.find({len, code});
            if (it != table.end()) return it->second;
        }
        return -1;
    }
};

// Writes the codeword of an entry, first bit first.
inline void write_code(oggpack* b, uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) oggpack_write(b, (code >> i) & 1, 1);
}

// Lengths of a random complete prefix code with n leaves (n >= 2), shuffled, with extra
// zero-length (unused) entries mixed in when sparse.
inline std::vector<int> random_complete_lengths(suite::test::Rng& rng, int n, bool sparse,
                                                int maxlen = 32) {
    // Split leaves of a full binary tree at random depths, keeping every leaf within maxlen.
    std::vector<int> leaves = {1, 1};
    while (static_cast<int>(leaves.size()) < n) {
        const size_t i = static_cast<size_t>(rng.range(0, static_cast<int64_t>(leaves.size()) - 1));
        if (leaves[i] >= maxlen) continue;
        leaves[i]++;
        leaves.push_back(leaves[i]);
    }
    for (size_t i = leaves.size(); i > 1; --i) {
        std::swap(leaves[i - 1],
                  leaves[static_cast<size_t>(rng.range(0, static_cast<int64_t>(i) - 1))]);
    }
    if (sparse) {
        std::vector<int> out;
        for (int l : leaves) {
            while (rng.range(0, 3) == 0) out.push_back(0);
            out.push_back(l);
        }
        return out;
    }
    return leaves;
}

inline int ilog(uint32_t v) {
    int r = 0;
    while (v) {
        ++r;
        v >>= 1;
    }
    return r;
}

// A codebook header written field by field from the format description.
struct BookHeader {
    int dim = 1;
    std::vector<int> lengths;
    bool ordered = false;  // lengths must then rise and start above 0
    bool sparse = false;
    int maptype = 0;
    uint32_t q_min = 0, q_delta = 0;
    int q_quant = 1;
    int q_sequencep = 0;
    std::vector<uint32_t> quantlist;
    int entries_override = -1;

    void write(oggpack* b) const {
        const int entries =
            entries_override >= 0 ? entries_override : static_cast<int>(lengths.size());
        oggpack_write(b, 0x564342, 24);
        oggpack_write(b, static_cast<uint32_t>(dim), 16);
        oggpack_write(b, static_cast<uint32_t>(entries), 24);
        if (ordered) {
            oggpack_write(b, 1, 1);
            oggpack_write(b, static_cast<uint32_t>(lengths[0] - 1), 5);
            int i = 0;
            for (int len = lengths[0]; i < entries; ++len) {
                int num = 0;
                while (i + num < entries && lengths[static_cast<size_t>(i + num)] == len) ++num;
                oggpack_write(b, static_cast<uint32_t>(num),
                              ilog(static_cast<uint32_t>(entries - i)));
                i += num;
            }
        } else {
            oggpack_write(b, 0, 1);
            oggpack_write(b, sparse ? 1 : 0, 1);
            for (int l : lengths) {
                if (sparse) {
                    oggpack_write(b, l ? 1 : 0, 1);
                    if (!l) continue;
                }
                oggpack_write(b, static_cast<uint32_t>(l - 1), 5);
            }
        }
        oggpack_write(b, static_cast<uint32_t>(maptype), 4);
        if (maptype == 1 || maptype == 2) {
            oggpack_write(b, q_min, 32);
            oggpack_write(b, q_delta, 32);
            oggpack_write(b, static_cast<uint32_t>(q_quant - 1), 4);
            oggpack_write(b, static_cast<uint32_t>(q_sequencep), 1);
            for (uint32_t q : quantlist) oggpack_write(b, q, q_quant);
        }
    }
};

// Value k of entry e of a book, straight from the format description.
inline float entry_value(const BookHeader& h, float mindel, float delta, int e, int k) {
    float last = 0;
    int quantvals = 0;
    if (h.maptype == 1) {
        const int entries = static_cast<int>(h.lengths.size());
        while (std::pow(double(quantvals + 1), h.dim) <= entries) ++quantvals;
    }
    float v = 0;
    long div = 1;
    for (int j = 0; j <= k; ++j) {
        uint32_t q = h.maptype == 1 ? h.quantlist[static_cast<size_t>((e / div) % quantvals)]
                                    : h.quantlist[static_cast<size_t>(e * h.dim + j)];
        div *= quantvals;
        v = static_cast<float>(q) * delta + mindel + last;
        if (h.q_sequencep) last = v;
    }
    return v;
}

}  // namespace book_oracle
