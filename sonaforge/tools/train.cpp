// Gathers the entry counts the code lengths of the template books are fitted to: the training
// half of the test signals encoded by the real encoder under every template family at every
// setting, with the books' flat codes (the encoder's choices of entries do not depend on the
// code lengths), counting each entry the floors and residues write.
//
//     sonaforge_train COUNTS     writes one line per book: name, entries, entry:count ...
//
// Linked with the linker's --wrap of the codec's entry writer.
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "codebook.h"
#include "sonaforge.h"
#include "template_books.h"
#include "tests/support/signals.h"

namespace {

using Counts = std::map<const vorbis_staticbook*, std::vector<uint64_t>>;
thread_local Counts* tl_counts = nullptr;

}  // namespace

extern "C" int __real__ZN7sonavel18vorbis_book_encodeEPK11vorbis_bookiP7oggpack(
    const vorbis_book* book, int a, oggpack* b);

extern "C" int __wrap__ZN7sonavel18vorbis_book_encodeEPK11vorbis_bookiP7oggpack(
    const vorbis_book* book, int a, oggpack* b) {
    if (tl_counts && book->static_book && a >= 0 && a < book->entries) {
        auto& v = (*tl_counts)[book->static_book];
        if (v.empty()) v.resize(static_cast<size_t>(book->entries));
        ++v[static_cast<size_t>(a)];
    }
    return __real__ZN7sonavel18vorbis_book_encodeEPK11vorbis_bookiP7oggpack(book, a, b);
}

namespace {

struct Job {
    int channels;
    int rate;
    float quality;
};

// The middle of every setting's quality interval of each family, at each rate and channel
// layout whose templates use the books.
std::vector<Job> jobs() {
    std::vector<Job> j;
    for (int k = 0; k <= 10; ++k) {
        const float q = -0.05f + 0.1f * static_cast<float>(k);
        for (int rate : {44100, 32000})
            for (int ch : {2, 1}) j.push_back({ch, rate, q});
        j.push_back({6, 48000, q});
    }
    for (float q : {-0.025f, 0.275f, 0.75f})
        for (int rate : {22050, 16000})
            for (int ch : {2, 1}) j.push_back({ch, rate, q});
    for (float q : {-0.05f, 0.5f})
        for (int rate : {11025, 8000})
            for (int ch : {2, 1}) j.push_back({ch, rate, q});
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COUNTS\n", argv[0]);
        return 2;
    }
    const std::vector<Job> all = jobs();
    std::map<std::pair<int, int>, sonaforge_test::Channels> programs;
    for (const Job& j : all) {
        auto& p = programs[{j.channels, j.rate}];
        if (p.empty()) p = sonaforge_test::program(sonaforge_test::kTraining, j.channels, j.rate);
        if (p.empty()) {
            std::fprintf(stderr, "the sound packages are missing (%s)\n", SONAVEL_SOUNDS_DIR);
            return 1;
        }
    }

    Counts total;
    std::mutex lock;
    size_t next = 0;
    int failures = 0;
    auto worker = [&] {
        Counts mine;
        tl_counts = &mine;
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> g(lock);
                if (next == all.size()) break;
                i = next++;
            }
            const Job& j = all[i];
            sonavel_test::EncodeOptions opt;
            opt.rate = j.rate;
            int result = 0;
            opt.tweak = [&](vorbis_info* vi) {
                vorbis_info_clear(vi);
                vorbis_info_init(vi);
                result = vorbis_encode_init_vbr(vi, j.channels, j.rate, j.quality);
            };
            const auto e = sonavel_test::encode(programs.at({j.channels, j.rate}), opt);
            if (result || e.result) {
                std::lock_guard<std::mutex> g(lock);
                std::fprintf(stderr, "%d ch %d Hz q %g failed\n", j.channels, j.rate, j.quality);
                ++failures;
            }
        }
        tl_counts = nullptr;
        std::lock_guard<std::mutex> g(lock);
        for (auto& [book, v] : mine) {
            auto& t = total[book];
            if (t.empty()) t.resize(v.size());
            for (size_t k = 0; k < v.size(); ++k) t[k] += v[k];
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (failures) return 1;

    FILE* f = std::fopen(argv[1], "w");
    if (!f) return 1;
    std::fprintf(f, "# Entry counts of the template books over the training signals.\n");
    for (int i = 0; i < sonaforge::book_catalogue_size; ++i) {
        const auto& nb = sonaforge::book_catalogue[i];
        auto it = total.find(nb.book);
        if (it == total.end()) continue;
        std::fprintf(f, "%s %d", nb.name, nb.book->entries);
        for (size_t k = 0; k < it->second.size(); ++k)
            if (it->second[k]) std::fprintf(f, " %zu:%llu", k, (unsigned long long)it->second[k]);
        std::fprintf(f, "\n");
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
