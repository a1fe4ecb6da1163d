// Audio packets through synthesis over setups that the real files never use: floor 0 beside
// floor 1, residues 0, 1 and 2 with stage books of every map type, one or two submaps, channel
// coupling and half-rate output. The first bytes choose the setup and patch its header; the rest
// is a sequence of audio packets, each with its own granule position and flags.
#include <algorithm>
#include <vector>

#include "codebook.h"
#include "suite/fuzz.h"
#include "tests/support/book_oracle.h"
#include "tests/support/header_builder.h"

namespace {

using book_oracle::BookHeader;
using vorbis_test::Packet;
using vorbis_test::Writer;

constexpr size_t kMaxPackets = 64;

struct Config {
    int floor_type;    // floor of submap 0 (submap 1 takes the other one)
    int residue_type;  // residue of submap 0 (submap 1 takes the next one)
    bool coupling;
    bool halfrate;
    int channels;  // 1..4
    bool two_submaps;
    int e0, e1;      // block size exponents
    bool sequencep;  // lattice values accumulate
};

BookHeader book(int dim, std::vector<int> lengths, int maptype = 0, float min = 0, float delta = 0,
                int quant = 1, std::vector<uint32_t> quantlist = {}) {
    BookHeader h;
    h.dim = dim;
    h.lengths = std::move(lengths);
    h.sparse = false;
    for (int l : h.lengths) h.sparse |= l == 0;
    h.maptype = maptype;
    h.q_min = static_cast<uint32_t>(sonavel::_float32_pack(min));
    h.q_delta = static_cast<uint32_t>(sonavel::_float32_pack(delta));
    h.q_quant = quant;
    h.quantlist = std::move(quantlist);
    return h;
}

void write(oggpack* b, uint32_t v, int bits) {
    oggpack_write(b, v, bits);
}

Packet setup_header(const Config& c) {
    Writer w;
    vorbis_test::write_preamble(&w.b, 5);
    std::vector<int> falling;  // lengths 1, 2, ..., 15, 15: codewords up to 15 bits
    for (int l = 1; l < 16; ++l) falling.push_back(l);
    falling.push_back(15);
    const std::vector<BookHeader> books = {
        book(1, {2, 2, 2, 2}),                                             // 0: floor 1 master
        book(2, std::vector<int>(16, 4)),                                  // 1: residue classes
        book(2, falling, 1, -1.5f, 1.f, 2, {0, 1, 2, 3}),                  // 2: lattice, dim 2
        book(4, std::vector<int>(256, 8), 1, -3.f, 1.f, 3, {0, 2, 5, 7}),  // 3: lattice, dim 4
        book(1, std::vector<int>(8, 3), 2, -4.f, 1.f, 4, {0, 9, 3, 12, 5, 1, 15, 7}),  // 4
        book(1, {1, 2, 3, 4, 0, 5, 6, 7, 7}),  // 5: sparse floor 1 values
    };
    write(&w.b, static_cast<uint32_t>(books.size() - 1), 8);
    for (BookHeader h : books) {
        h.q_sequencep = h.maptype == 1 && c.sequencep ? 1 : 0;
        h.write(&w.b);
    }
    write(&w.b, 0, 6);  // one time entry
    write(&w.b, 0, 16);

    write(&w.b, 1, 6);   // two floors
    write(&w.b, 0, 16);  // floor 0: order 8, Bark map of 256, books 2, 4 and 3
    write(&w.b, 8, 8);
    write(&w.b, 44100, 16);
    write(&w.b, 256, 16);
    write(&w.b, 6, 6);
    write(&w.b, 60, 8);
    write(&w.b, 2, 4);
    for (uint32_t k : {2u, 4u, 3u}) write(&w.b, k, 8);
    write(&w.b, 1, 16);  // floor 1: classes 0 1 1 0, ten posts
    write(&w.b, 4, 5);
    for (uint32_t k : {0u, 1u, 1u, 0u}) write(&w.b, k, 4);
    write(&w.b, 1, 3);  // class 0: dimension 2, no subclasses, sub-book 5
    write(&w.b, 0, 2);
    write(&w.b, 6, 8);
    write(&w.b, 2, 3);  // class 1: dimension 3, four subclasses with master book 0
    write(&w.b, 2, 2);
    write(&w.b, 0, 8);
    for (uint32_t k : {0u, 6u, 6u, 6u}) write(&w.b, k, 8);
    write(&w.b, 1, 2);  // multiplier 2
    write(&w.b, 7, 4);
    for (uint32_t x : {64u, 32u, 96u, 16u, 48u, 80u, 112u, 8u, 24u, 120u}) write(&w.b, x, 7);

    write(&w.b, 2, 6);  // residues 0, 1, 2: one configuration, stages up to pass 7
    for (uint32_t type = 0; type < 3; ++type) {
        write(&w.b, type, 16);
        write(&w.b, 0, 24);
        write(&w.b, type == 2 ? 6000 : 3000, 24);
        write(&w.b, 7, 24);  // grouping 8
        write(&w.b, 3, 6);   // four classes
        write(&w.b, 1, 8);   // group book
        write(&w.b, 0, 4);   // class 0: nothing
        write(&w.b, 1, 4);   // class 1: pass 0
        write(&w.b, 3, 4);   // class 2: passes 0 and 1
        write(&w.b, 1, 3);   // class 3: passes 0 and 7
        write(&w.b, 1, 1);
        write(&w.b, 16, 5);
        for (uint32_t k : {2u, 3u, 4u, 4u, 2u}) write(&w.b, k, 8);
    }

    write(&w.b, 0, 6);  // one mapping
    write(&w.b, 0, 16);
    const int submaps = c.two_submaps ? 2 : 1;
    write(&w.b, submaps > 1 ? 1 : 0, 1);
    if (submaps > 1) write(&w.b, static_cast<uint32_t>(submaps - 1), 4);
    const int chbits = book_oracle::ilog(static_cast<uint32_t>(c.channels - 1));
    std::vector<std::pair<int, int>> steps;
    if (c.coupling && c.channels > 1) steps.push_back({0, 1});
    if (c.coupling && c.channels > 2) steps.push_back({c.channels - 1, 0});
    write(&w.b, steps.empty() ? 0 : 1, 1);
    if (!steps.empty()) {
        write(&w.b, static_cast<uint32_t>(steps.size() - 1), 8);
        for (auto [m, a] : steps) {
            write(&w.b, static_cast<uint32_t>(m), chbits);
            write(&w.b, static_cast<uint32_t>(a), chbits);
        }
    }
    write(&w.b, 0, 2);
    if (submaps > 1) {
        for (int ch = 0; ch < c.channels; ++ch) write(&w.b, static_cast<uint32_t>(ch & 1), 4);
    }
    for (int s = 0; s < submaps; ++s) {
        write(&w.b, 0, 8);
        write(&w.b, static_cast<uint32_t>((c.floor_type + s) % 2), 8);
        write(&w.b, static_cast<uint32_t>((c.residue_type + s) % 3), 8);
    }

    write(&w.b, 1, 6);  // modes: short and long block, both on mapping 0
    for (uint32_t flag : {0u, 1u}) {
        write(&w.b, flag, 1);
        write(&w.b, 0, 16);
        write(&w.b, 0, 16);
        write(&w.b, 0, 8);
    }
    write(&w.b, 1, 1);
    return {w.bytes(), false, false, 0, 2};
}

// Reads the input front to back; missing bytes read as 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool empty() const { return at >= size; }
    uint32_t byte() { return at < size ? data[at++] : 0; }
    uint32_t u16() {
        const uint32_t lo = byte();
        return lo | byte() << 8;
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | u16() << 16;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint32_t c0 = in.byte();
    const uint32_t c1 = in.byte();
    Config c;
    c.floor_type = c0 & 1;
    c.residue_type = static_cast<int>((c0 >> 1) & 3) % 3;
    c.coupling = (c0 >> 3) & 1;
    c.halfrate = (c0 >> 4) & 1;
    c.channels = 1 + static_cast<int>((c0 >> 5) & 3);
    c.two_submaps = (c0 >> 7) & 1;
    c.e0 = 6 + static_cast<int>(c1 & 3);
    c.e1 = std::min(13, c.e0 + static_cast<int>((c1 >> 2) & 7));
    c.sequencep = (c1 >> 5) & 1;

    vorbis_test::IdHeader id;
    id.channels = c.channels;
    id.e0 = c.e0;
    id.e1 = c.e1;
    std::vector<Packet> headers = {id.build(), vorbis_test::CommentHeader{}.build(),
                                   setup_header(c)};
    // With the top bit set, up to seven byte patches of the setup past its preamble.
    std::vector<uint8_t>& setup = headers[2].data;
    const uint32_t patches = in.byte();
    for (uint32_t p = patches & 0x80 ? patches & 7 : 0; p > 0; --p) {
        const size_t at = 7 + in.u16() % (setup.size() - 7);
        setup[at] ^= static_cast<uint8_t>(in.byte());
    }

    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool ok = true;
    for (Packet& h : headers) {
        ogg_packet op = h.view();
        ok = ok && vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
    }
    if (ok && c.halfrate) vorbis_synthesis_halfrate(&vi, 1);
    vorbis_dsp vd{};
    if (ok && vorbis_synthesis_init(&vd, &vi) == 0) {
        vorbis_block vb;
        vorbis_block_init(&vd, &vb);
        int64_t packetno = 3;
        for (size_t n = 0; n < kMaxPackets && !in.empty(); ++n) {
            // Flags: granule position follows, end of stream, header only, sequence gap,
            // restart before the packet.
            const uint32_t flags = in.byte();
            int64_t granulepos = -1;
            if (flags & 1) granulepos = static_cast<int32_t>(in.u32());
            if (flags & 8) packetno += 2;
            const size_t want = in.u16() & 0x3fff;  // read before the bytes left are counted
            const size_t len = std::min(want, in.size - in.at);
            Packet p{std::vector<uint8_t>(in.data + in.at, in.data + in.at + len), false,
                     (flags & 2) != 0, granulepos, packetno++};
            in.at += len;
            ogg_packet op = p.view();
            if (flags & 16) vorbis_synthesis_restart(&vd);
            vorbis_packet_blocksize(&vi, &op);
            const int r =
                flags & 4 ? vorbis_synthesis_trackonly(&vb, &op) : vorbis_synthesis(&vb, &op);
            if (r != 0) continue;
            vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            const int samples = vorbis_synthesis_pcmout(&vd, &pcm);
            volatile float sink = 0;
            for (int ch = 0; ch < vi.channels && samples > 0; ++ch)
                sink = sink + pcm[ch][0] + pcm[ch][samples - 1];
            vorbis_synthesis_read(&vd, samples);
        }
        float** pcm;
        const int tail = vorbis_synthesis_lapout(&vd, &pcm);
        volatile float sink = 0;
        for (int ch = 0; ch < vi.channels && tail > 0; ++ch) sink = sink + pcm[ch][tail - 1];
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return 0;
}
