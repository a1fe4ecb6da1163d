// Header packets: every check of the three readers, and the writers against the real files'
// headers.
#include <gtest/gtest.h>

#include "codec_internal.h"
#include "tests/support/header_builder.h"

namespace {

using vorbis_test::CommentHeader;
using vorbis_test::IdHeader;
using vorbis_test::Packet;
using vorbis_test::SetupHeader;

// Sends single header packets through the readers and whole header sets through the writers,
// checking return codes and what stays in the info and comment records. Records owns one info and
// comment pair, and its in method feeds one packet to the reader. The reader keeps its progress in
// that pair, so headers must arrive as identification, comment, setup, and cases that end in
// failure get a new Records. For writing, Writer wraps the info of a filled Records in a bare
// encoder state.
struct Records {
    vorbis_info vi;
    vorbis_comment vc;
    Records() {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
    }
    ~Records() {
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    int in(Packet p) {
        ogg_packet op = p.view();
        return vorbis_synthesis_headerin(&vi, &vc, &op);
    }
};

TEST(HeaderTest, IdentificationChecks) {
    struct Case {
        const char* what;
        IdHeader h;
        int want;
    };
    // Starts from the default header, which the first case proves valid, so each case fails only
    // for the field it edits.
    auto with = [](auto edit) {
        IdHeader h;
        edit(h);
        return h;
    };
    // e0 and e1 are exponents of two: 5 and 8 mean blocks of 32 and 256. Equal sizes pass, 32 is
    // too short, and 14 gives 16384, one step past the largest block of 8192.
    const Case cases[] = {
        {"valid", IdHeader{}, 0},
        {"64 and 64", with([](IdHeader& h) { h.e0 = h.e1 = 6; }), 0},
        {"32 and 256", with([](IdHeader& h) {
             h.e0 = 5;
             h.e1 = 8;
         }),
         VORBIS_ERR_BAD_HEADER},
        {"long smaller than short", with([](IdHeader& h) {
             h.e0 = 9;
             h.e1 = 8;
         }),
         VORBIS_ERR_BAD_HEADER},
        {"16384", with([](IdHeader& h) { h.e1 = 14; }), VORBIS_ERR_BAD_HEADER},
        {"no channels", with([](IdHeader& h) { h.channels = 0; }), VORBIS_ERR_BAD_HEADER},
        {"rate 0", with([](IdHeader& h) { h.rate = 0; }), VORBIS_ERR_BAD_HEADER},
        {"negative rate", with([](IdHeader& h) { h.rate = 0x80000000u; }), VORBIS_ERR_BAD_HEADER},
        {"framing bit 0", with([](IdHeader& h) { h.framing = 0; }), VORBIS_ERR_BAD_HEADER},
        {"version 1", with([](IdHeader& h) { h.version = 1; }), VORBIS_ERR_VERSION},
        {"signature differs", with([](IdHeader& h) { h.signature = "vorbiz"; }),
         VORBIS_ERR_NOT_VORBIS},
    };
    for (const auto& c : cases) {
        Records r;
        EXPECT_EQ(r.in(c.h.build()), c.want) << c.what;
        if (c.want == VORBIS_ERR_VERSION) {
            // Nothing else changes: a corrected header may follow.
            EXPECT_EQ(r.vi.rate, 0);
            EXPECT_EQ(r.in(IdHeader{}.build()), 0);
        }
        // A bad field also drops the codec setup, so unlike the version case this record takes no
        // second header. ~Records still clears it, so vorbis_info_clear has to accept a null
        // setup.
        if (c.want == VORBIS_ERR_BAD_HEADER) {
            EXPECT_EQ(r.vi.codec_setup, nullptr) << c.what;
        }
    }
    // Not flagged beginning-of-stream, or a second identification header.
    Records r;
    Packet p = IdHeader{}.build();
    // This refusal must leave the record usable, since the same r takes a proper header next.
    p.bos = false;
    EXPECT_EQ(r.in(p), VORBIS_ERR_BAD_HEADER);
    EXPECT_EQ(r.in(IdHeader{}.build()), 0);
    EXPECT_EQ(r.vi.channels, 2);
    EXPECT_EQ(r.vi.bitrate_nominal, 128000);
    EXPECT_EQ(vorbis_info_blocksize(&r.vi, 1), 2048);
    EXPECT_EQ(r.in(IdHeader{}.build()), VORBIS_ERR_BAD_HEADER);

    // keep stays in scope for as long as op, its view, is used.
    Packet keep = IdHeader{}.build();
    ogg_packet op = keep.view();
    EXPECT_EQ(vorbis_synthesis_idheader(&op), 1);
    op.bos = 0;
    EXPECT_EQ(vorbis_synthesis_idheader(&op), 0);
    EXPECT_EQ(vorbis_synthesis_idheader(nullptr), 0);
    EXPECT_EQ(vorbis_synthesis_headerin(&r.vi, &r.vc, nullptr), VORBIS_ERR_BAD_HEADER);
}

TEST(HeaderTest, CommentAndSetupChecks) {
    {
        // One record runs through the whole sequence, so each refusal must leave it ready for the
        // header that was due.
        Records r;
        EXPECT_EQ(r.in(CommentHeader{}.build()), VORBIS_ERR_BAD_HEADER);  // before the id
        ASSERT_EQ(r.in(IdHeader{}.build()), 0);
        EXPECT_EQ(r.in(SetupHeader{}.build()), VORBIS_ERR_BAD_HEADER);  // before the comment
        CommentHeader many;
        // The length fields of 1000 comments alone need 4000 bytes, far more than the single
        // 80-byte comment supplies. The reader must undo the vendor it may have stored, because a
        // good comment header follows.
        many.declared = 1000;
        many.comments = {std::string(80, 'x')};
        EXPECT_EQ(r.in(many.build()), VORBIS_ERR_BAD_HEADER);
        EXPECT_EQ(r.vc.vendor, nullptr);
        EXPECT_EQ(r.vc.count, 0);
        CommentHeader ok;
        // The explicit length 4 keeps the bytes after the NUL; built from the literal alone, the
        // string would end at "B=".
        ok.comments = {"TITLE=a", std::string("B=\0c", 4)};
        ASSERT_EQ(r.in(ok.build()), 0);
        EXPECT_STREQ(r.vc.vendor, "test vendor");
        ASSERT_EQ(r.vc.count, 2);
        EXPECT_EQ(r.vc.lengths[1], 4);  // a NUL inside a comment counts
        // Tag names match without regard to case.
        EXPECT_STREQ(vorbis_comment_query(&r.vc, "title", 0), "a");
        ASSERT_EQ(r.in(SetupHeader{}.build()), 0);
        EXPECT_EQ(r.vi.codec_setup->modes, 2);
        EXPECT_EQ(r.in(SetupHeader{}.build()), VORBIS_ERR_BAD_HEADER);  // read once only
    }
    struct Case {
        const char* what;
        SetupHeader s;
    };
    auto with = [](auto edit) {
        SetupHeader s;
        edit(s);
        return s;
    };
    // Mappings count from 0, so with two of them index 2 is the first invalid one.
    const Case bad[] = {
        {"mode names mapping 2 of 2", with([](SetupHeader& s) {
             s.maps = 2;
             s.mode_mapping = 2;
         })},
        {"time entry 1", with([](SetupHeader& s) { s.time_value = 1; })},
    };
    for (const auto& c : bad) {
        Records r;
        ASSERT_EQ(r.in(IdHeader{}.build()), 0);
        ASSERT_EQ(r.in(CommentHeader{}.build()), 0);
        EXPECT_EQ(r.in(c.s.build()), VORBIS_ERR_BAD_HEADER) << c.what;
        EXPECT_EQ(r.vi.codec_setup, nullptr) << c.what;
    }
    // Every truncation of the setup header fails and frees what was read.
    const Packet full = SetupHeader{}.build();
    // The packet type and signature fill the first 7 bytes, so every cut leaves them whole and the
    // failure comes from the setup body. The last cut lacks just one byte.
    for (size_t n = 7; n < full.data.size(); ++n) {
        Records r;
        ASSERT_EQ(r.in(IdHeader{}.build()), 0);
        ASSERT_EQ(r.in(CommentHeader{}.build()), 0);
        Packet cut = full;
        cut.data.resize(n);
        EXPECT_EQ(r.in(cut), VORBIS_ERR_BAD_HEADER) << n;
    }
    Records r;
    Packet unknown = CommentHeader{}.build();
    // The first byte is the packet type; 7 is none of the three header types (1, 3 and 5).
    unknown.data[0] = 7;
    ASSERT_EQ(r.in(IdHeader{}.build()), 0);
    EXPECT_EQ(r.in(unknown), VORBIS_ERR_BAD_HEADER);
}

// A decoder-less state with a back-end, enough for writing headers.
struct Writer {
    vorbis_dsp vd{};
    explicit Writer(vorbis_info* vi) {
        // The info is borrowed, so the Records that owns it must be declared before the Writer and
        // thus outlive it.
        vd.info = vi;
        // Zeroed memory gives null header pointers to start with. Its release is left to
        // vorbis_dsp_clear.
        vd.backend = static_cast<vorbis_backend*>(std::calloc(1, sizeof(vorbis_backend)));
    }
    ~Writer() { vorbis_dsp_clear(&vd); }
};

TEST(HeaderTest, WrittenHeadersReadBack) {
    const auto files = vorbis_test::real_vorbis_files();
    // Without this check an empty file list would let the loop pass with nothing tested.
    ASSERT_GT(files.size(), 50u);
    for (size_t f = 0; f < files.size(); f += 7) {
        SCOPED_TRACE(files[f]);
        auto packets = vorbis_test::packets_of_file(files[f]);
        Records r;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(r.in(packets[static_cast<size_t>(i)]), 0);
        Writer w(&r.vi);
        ogg_packet id, comm, code;
        ASSERT_EQ(vorbis_analysis_headerout(&w.vd, &r.vc, &id, &comm, &code), 0);
        // 7 bytes of type and signature, 4 version, 1 channels, 4 rate, 12 bitrates, 1 block sizes
        // and 1 framing.
        EXPECT_EQ(id.bytes, 30);
        EXPECT_EQ(id.bos, 1);
        EXPECT_EQ(comm.packetno, 1);
        // The identification and setup headers come out as they went in.
        EXPECT_EQ(std::vector<uint8_t>(id.packet, id.packet + id.bytes), packets[0].data);
        EXPECT_EQ(std::vector<uint8_t>(code.packet, code.packet + code.bytes), packets[2].data);
        // The comments survive with this library's vendor string.
        Records again;
        // The beginning-of-stream flag must be set here, or the reader refuses the identification
        // header.
        Packet pid{std::vector<uint8_t>(id.packet, id.packet + id.bytes), true, false, 0, 0};
        Packet pcomm{std::vector<uint8_t>(comm.packet, comm.packet + comm.bytes), false, false, 0,
                     1};
        ASSERT_EQ(again.in(pid), 0);
        ASSERT_EQ(again.in(pcomm), 0);
        EXPECT_STREQ(again.vc.vendor, "Quendel Sonavel I 20120203 (Brightfall)");
        ASSERT_EQ(again.vc.count, r.vc.count);
        for (int i = 0; i < r.vc.count; ++i) EXPECT_STREQ(again.vc.comments[i], r.vc.comments[i]);
    }

    // An empty comment list: 7 + 4 + 39 + 4 + 1 bytes.
    vorbis_comment empty;
    vorbis_comment_init(&empty);
    ogg_packet op;
    ASSERT_EQ(vorbis_commentheader_out(&empty, &op), 0);
    // In order: type and signature, vendor length, vendor, comment count, framing.
    EXPECT_EQ(op.bytes, 55);
    // The caller releases this packet, whereas those from vorbis_analysis_headerout are not
    // cleared by the test.
    ogg_packet_clear(&op);
    vorbis_dsp none{};
    ogg_packet a, b, c;
    // A state with neither info nor back-end is refused, and the packet pointer is nulled rather
    // than left uninitialised.
    EXPECT_EQ(vorbis_analysis_headerout(&none, &empty, &a, &b, &c), VORBIS_ERR_FAULT);
    EXPECT_EQ(a.packet, nullptr);
}

TEST(HeaderTest, SetupsWithoutWriterCannotBeWritten) {
    // Floor 0 and residue 0 are read-only: the writer refuses and hands out no packets.
    Records r;
    ASSERT_EQ(r.in(IdHeader{}.build()), 0);
    ASSERT_EQ(r.in(CommentHeader{}.build()), 0);
    ASSERT_EQ(r.in(SetupHeader{}.build()), 0);
    // Changed after reading, so the setup itself was accepted and only the writer meets the type.
    r.vi.codec_setup->residue_type[0] = 0;
    Writer w(&r.vi);
    ogg_packet id, comm, code;
    EXPECT_EQ(vorbis_analysis_headerout(&w.vd, &r.vc, &id, &comm, &code),
              VORBIS_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(id.packet, nullptr);
    EXPECT_EQ(code.bytes, 0);
    // No partial header may stay behind in the back-end either.
    EXPECT_EQ(w.vd.backend->header, nullptr);
}

}  // namespace
