// A codec setup assembled by a test: codebooks written as headers and read back, decode books
// built, and a decoder state and block over them, so that floor and residue back-ends can be
// driven directly with crafted packets.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "codebook.h"
#include "codec_internal.h"
#include "dsp/spectrum.h"
#include "suite/cpu.h"
#include "tests/support/book_oracle.h"
#include "tests/support/vorbis_test_util.h"

namespace vorbis_test {

class CodecFixture {
  public:
    explicit CodecFixture(int channels = 2, int short_block = 256, int long_block = 2048) {
        vorbis_info_init(&vi_);
        vi_.channels = channels;
        vi_.rate = 44100;
        ci()->blocksizes[0] = short_block;
        ci()->blocksizes[1] = long_block;
        std::memset(&vd_, 0, sizeof(vd_));
        vd_.info = &vi_;
        backend_.spectrum_dsp = sonavel::spectrum_dsp_select(suite::cpu_flags());
        vd_.backend = &backend_;
        vorbis_block_init(&vd_, &vb_);
    }
    ~CodecFixture() {
        vorbis_block_clear(&vb_);
        vorbis_info_clear(&vi_);
    }
    CodecFixture(const CodecFixture&) = delete;
    CodecFixture& operator=(const CodecFixture&) = delete;

    vorbis_codec_setup* ci() { return vi_.codec_setup; }
    vorbis_info* vi() { return &vi_; }
    vorbis_dsp* vd() { return &vd_; }
    vorbis_block* vb() { return &vb_; }

    // Adds a book (as a header read back); returns its number.
    int add_book(const book_oracle::BookHeader& h) {
        Writer w;
        h.write(&w.b);
        oggpack_write(&w.b, 0, 32);  // more setup fields follow a book
        std::vector<uint8_t> bytes = w.bytes();
        oggpack r;
        oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
        vorbis_staticbook* s = sonavel::vorbis_staticbook_unpack(&r);
        EXPECT_NE(s, nullptr);
        headers_.push_back(h);
        ci()->book_param[ci()->books] = s;
        return ci()->books++;
    }

    // Builds the decode books of every book added (keeping the static books).
    void build_books() {
        ci()->fullbooks = static_cast<vorbis_book*>(
            std::calloc(static_cast<size_t>(ci()->books), sizeof(vorbis_book)));
        for (int i = 0; i < ci()->books; ++i)
            ASSERT_EQ(sonavel::vorbis_book_init_decode(ci()->fullbooks + i, ci()->book_param[i]),
                      0);
    }

    const book_oracle::BookHeader& header(int book) const {
        return headers_[static_cast<size_t>(book)];
    }

    // Starts a packet for the block: the arena is reset and the reader set on data.
    void start_packet(std::vector<uint8_t>& data, int w = 1) {
        sonavel::_vorbis_block_ripcord(&vb_);
        oggpack_readinit(&vb_.opb, data.data(), static_cast<int>(data.size()));
        vb_.w = w;
        vb_.pcmend = ci()->blocksizes[w];
    }

  private:
    vorbis_info vi_;
    vorbis_backend backend_{};  // the kernels only
    vorbis_dsp vd_;
    vorbis_block vb_;
    std::vector<book_oracle::BookHeader> headers_;
};

// Every prefix of a configuration that lacks at least its last byte is refused by unpack.
template <typename Spec>
void expect_prefixes_refused(const Spec& spec, void* (*unpack)(vorbis_info*, oggpack*),
                             vorbis_info* vi) {
    Writer w;
    spec.write(&w.b);
    const auto bytes = w.bytes();
    for (size_t n = 0; n + 1 < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        oggpack r;
        oggpack_readinit(&r, cut.data(), static_cast<int>(cut.size()));
        EXPECT_EQ(unpack(vi, &r), nullptr) << "prefix of " << n << " bytes";
    }
}

// A scalar book of entries codewords of the given length (a complete code of 2^length).
inline book_oracle::BookHeader flat_book(int length) {
    book_oracle::BookHeader h;
    h.lengths = std::vector<int>(size_t{1} << length, length);
    return h;
}

}  // namespace vorbis_test
