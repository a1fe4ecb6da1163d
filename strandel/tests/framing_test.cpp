// Stream state: packets to pages, pages to packets, gaps, and real Ogg files.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "suite/test_support.h"
#include "tests/support/ogg_test_util.h"

namespace {

using ogg_test::make_page;
using ogg_test::Packet;
using ogg_test::PageSpec;

// Checks framing in both directions around an RAII wrapper for a stream record. The encoder tests
// queue packets with put and inspect the header bytes of the pages that come out. The decoder
// tests submit pages, either built by hand or captured through a sync state, and collect packets
// with drain. A page or packet is a view into its state's buffers, so the tests copy what they
// keep before the next submission. The round trips join both halves and compare packets or pages
// with what went in.
struct Stream {
    ogg_stream os;
    explicit Stream(int serial = 1) { EXPECT_EQ(ogg_stream_init(&os, serial), 0); }
    ~Stream() { ogg_stream_clear(&os); }
    // data is freed on return, so the stream must have taken its own copy of the bytes by then.
    // bos and packetno stay zero because submission does not use them.
    int put(std::vector<uint8_t> data, int64_t granule, bool eos = false) {
        ogg_packet op{};
        op.packet = data.data();
        op.bytes = static_cast<int32_t>(data.size());
        op.eos = eos;
        op.granulepos = granule;
        return ogg_stream_packetin(&os, &op);
    }
};

// Packets out of a stream until it has none ready; holes are recorded as a packet with no data
// and packetno -1.
std::vector<Packet> drain(ogg_stream* os) {
    std::vector<Packet> out;
    ogg_packet op;
    int r;
    // A hole returns -1 with packets possibly still behind it, so just 0 ends the loop.
    while ((r = ogg_stream_packetout(os, &op)) != 0) {
        if (r < 0) {
            out.push_back({{}, false, false, -1, -1});
            continue;
        }
        // Copies the bytes, since op points into the stream and goes stale at the next submission.
        // The flags arrive as 256 and 512 and are reduced to bool.
        out.push_back({std::vector<uint8_t>(op.packet, op.packet + op.bytes), op.bos != 0,
                       op.eos != 0, op.granulepos, op.packetno});
    }
    return out;
}

TEST(StreamTest, PageAccessorsReadTheHeader) {
    PageSpec s;
    // Sets all three flag bits together, so each accessor has to mask out the other two.
    s.flags = 0x07;
    s.granule = -2;
    s.serial = 0xFFFFFFFF;
    s.sequence = 0x12345678;
    // A value below 255 ends a packet. The 0 ends one of 510 bytes and the 10 ends another; the
    // last 255 is left open for the next page, so two packets end here.
    s.lacing = {255, 255, 0, 10, 255};
    auto bytes = make_page(s);
    ogg_page og = ogg_test::view(bytes);
    EXPECT_EQ(ogg_page_version(&og), 0);
    EXPECT_EQ(ogg_page_continued(&og), 1);
    EXPECT_EQ(ogg_page_bos(&og), 2);
    EXPECT_EQ(ogg_page_eos(&og), 4);
    EXPECT_EQ(ogg_page_granulepos(&og), -2);
    EXPECT_EQ(ogg_page_serialno(&og), -1);
    EXPECT_EQ(ogg_page_pageno(&og), 0x12345678);
    EXPECT_EQ(ogg_page_packets(&og), 2);
}

TEST(StreamTest, EncoderPagingRules) {
    ogg_page og;
    {
        // One packet of 100 bytes on a fresh stream: a bos page with granule 0.
        Stream s;
        ASSERT_EQ(s.put(std::vector<uint8_t>(100, 1), 77), 0);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        EXPECT_EQ(og.header[5], 2);
        // The first page reports 0 although its packet was queued with position 77.
        EXPECT_EQ(ogg_page_granulepos(&og), 0);
        EXPECT_EQ(ogg_page_pageno(&og), 0);
        EXPECT_EQ(og.header[26], 1);
        EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
    }
    {
        // After the first page, four 2000-byte packets wait for a fifth entry.
        Stream s;
        s.put({1}, 0);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        for (int i = 1; i <= 4; ++i)
            s.put(std::vector<uint8_t>(2000, static_cast<uint8_t>(i)), i * 10);
        // 8000 bytes are past the 4096 target, but the page is not closed until something follows
        // the fourth packet.
        EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
        s.put(std::vector<uint8_t>(2000, 5), 50);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        // 2000 bytes are seven segments of 255 and one of 215, so four packets make 32 segments.
        // The fifth packet stays queued, and the page takes the fourth one's position, 40.
        EXPECT_EQ(og.header[26], 32);
        EXPECT_EQ(og.body_len, 8000);
        EXPECT_EQ(ogg_page_granulepos(&og), 40);
        EXPECT_EQ(og.header[5], 0);
    }
    {
        // 70000 bytes first: 255 segments on the first page, the rest on a continued page.
        Stream s;
        s.put(std::vector<uint8_t>(70000, 9), 1234);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        EXPECT_EQ(og.header[26], 255);
        EXPECT_EQ(og.header[5], 2);
        EXPECT_EQ(ogg_page_granulepos(&og), 0);
        // 70000 bytes need 274 full segments and one of 130, 275 in all. The 20 left over hold
        // 4975 bytes, above the target, yet they belong to one packet and come out only by flush.
        EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
        ASSERT_EQ(ogg_stream_flush(&s.os, &og), 1);
        EXPECT_EQ(og.header[26], 20);
        EXPECT_EQ(og.header[5], 1);
        // The packet ends on this page, so its position appears here and not on the page before.
        EXPECT_EQ(ogg_page_granulepos(&og), 1234);
        EXPECT_EQ(ogg_stream_flush(&s.os, &og), 0);
    }
    {
        // An eos packet flushes everything; the last page carries flag 4.
        Stream s;
        s.put({1}, 0);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        s.put({2, 3}, 5, true);
        // The flag is set as soon as the packet is queued, before its page is built.
        EXPECT_EQ(ogg_stream_eos(&s.os), 1);
        ASSERT_EQ(ogg_stream_pageout(&s.os, &og), 1);
        EXPECT_EQ(og.header[5], 4);
        EXPECT_EQ(ogg_stream_pageout(&s.os, &og), 0);
    }
    {
        // Lacing of 0 and 255 byte packets.
        Stream s;
        s.put({}, 0);
        s.put(std::vector<uint8_t>(255, 4), 1);
        // Both packets are queued, but the first page takes just the first one: a single lacing
        // value of 0 for the empty packet.
        ASSERT_EQ(ogg_stream_flush(&s.os, &og), 1);
        ASSERT_EQ(og.header[26], 1);
        EXPECT_EQ(og.header[27], 0);
        ASSERT_EQ(ogg_stream_flush(&s.os, &og), 1);
        // A packet of exactly 255 bytes needs a closing 0, or a reader would take it as
        // unfinished.
        ASSERT_EQ(og.header[26], 2);
        EXPECT_EQ(og.header[27], 255);
        EXPECT_EQ(og.header[28], 0);
    }
}

// Frames random packets into pages, passes the pages through a sync state in random pieces,
// and unframes them again.
TEST(StreamTest, RandomPacketsRoundTrip) {
    suite::test::Rng rng(2024);
    for (int round = 0; round < 6; ++round) {
        Stream enc(1000 + round);
        std::vector<Packet> sent;
        std::vector<uint8_t> file;
        const int count = static_cast<int>(rng.range(1, 60));
        int64_t granule = 0;
        ogg_page og;
        for (int i = 0; i < count; ++i) {
            size_t len = static_cast<size_t>(rng.range(0, 70000));
            // Mixes in small multiples of 255, zero among them, because these are the lengths that
            // need a closing zero segment.
            if (rng.range(0, 4) == 0) len = 255 * static_cast<size_t>(rng.range(0, 8));
            // The position is the running total of bytes, this packet included, so it never falls
            // from one packet to the next.
            Packet p{rng.bytes(len), i == 0, i == count - 1, granule += len, i};
            ASSERT_EQ(enc.put(p.data, p.granulepos, p.eos), 0);
            sent.push_back(p);
            const bool fill = rng.range(0, 1) == 1;
            // Draws one of two body targets for each packet, so page sizes vary within a stream.
            // Pages are taken until none is ready, before the next packet goes in.
            while (fill ? ogg_stream_pageout_fill(&enc.os, &og, 1000)
                        : ogg_stream_pageout(&enc.os, &og)) {
                auto b = ogg_test::page_bytes(og);
                file.insert(file.end(), b.begin(), b.end());
            }
        }
        // Collects whatever pageout held back, so the file is complete before decoding starts.
        while (ogg_stream_flush(&enc.os, &og)) {
            auto b = ogg_test::page_bytes(og);
            file.insert(file.end(), b.begin(), b.end());
        }

        ogg_sync oy;
        ogg_sync_init(&oy);
        Stream dec(1000 + round);
        std::vector<Packet> got;
        size_t at = 0;
        int last_pageno = -1;
        bool saw_eos_page = false;
        while (at < file.size()) {
            // Pieces of up to 9000 bytes cut pages at arbitrary points, so headers and bodies
            // often arrive in parts.
            const size_t n = std::min(file.size() - at, static_cast<size_t>(rng.range(1, 9000)));
            char* buf = ogg_sync_buffer(&oy, static_cast<long>(n));
            std::memcpy(buf, &file[at], n);
            ogg_sync_wrote(&oy, static_cast<long>(n));
            at += n;
            int r;
            while ((r = ogg_sync_pageout(&oy, &og)) == 1) {
                // last_pageno starts at -1, so this also requires the first page to be number 0.
                EXPECT_EQ(ogg_page_pageno(&og), last_pageno + 1);
                last_pageno = ogg_page_pageno(&og);
                // Overwritten for each page, so after the loop it describes the last one.
                saw_eos_page = ogg_page_eos(&og) != 0;
                ASSERT_EQ(ogg_stream_pagein(&dec.os, &og), 0);
                auto more = drain(&dec.os);
                got.insert(got.end(), more.begin(), more.end());
            }
            // The inner loop stops on 0 or -1. In an undamaged file it has to be 0, a wait for
            // more data.
            ASSERT_EQ(r, 0);
        }
        ogg_sync_clear(&oy);
        EXPECT_TRUE(saw_eos_page);
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].data.size(), sent[i].data.size()) << "packet " << i;
            EXPECT_TRUE(got[i].data == sent[i].data) << "packet " << i;
            EXPECT_EQ(got[i].bos, sent[i].bos) << "packet " << i;
            EXPECT_EQ(got[i].eos, sent[i].eos) << "packet " << i;
            // Also rules out holes, which drain records with packetno -1.
            EXPECT_EQ(got[i].packetno, sent[i].packetno) << "packet " << i;
            // A page carries the position of the last packet completed on it; the first page
            // carries 0.
            if (i == 0 && got[i].granulepos == 0) {
                continue;
            } else if (got[i].granulepos != -1 || i + 1 == sent.size()) {
                // -1 is accepted for a packet that is not the last to end on its page. The final
                // packet of the stream has none after it, so it must carry its position.
                EXPECT_EQ(got[i].granulepos, sent[i].granulepos) << "packet " << i;
            }
        }
    }
}

TEST(StreamTest, BytesFedOneAtATimeGiveTheSamePages) {
    Stream enc;
    suite::test::Rng rng(5);
    std::vector<uint8_t> file;
    ogg_page og;
    for (int i = 0; i < 12; ++i) enc.put(rng.bytes(static_cast<size_t>(rng.range(0, 3000))), i);
    while (ogg_stream_flush(&enc.os, &og)) {
        auto b = ogg_test::page_bytes(og);
        file.insert(file.end(), b.begin(), b.end());
    }
    // Feeds the file in pieces of step bytes and returns the pages captured, the last piece being
    // cut to what remains.
    auto pages_of = [&](size_t step) {
        std::vector<std::vector<uint8_t>> pages;
        ogg_sync oy;
        ogg_sync_init(&oy);
        for (size_t at = 0; at < file.size(); at += step) {
            const size_t n = std::min(step, file.size() - at);
            std::memcpy(ogg_sync_buffer(&oy, static_cast<long>(n)), &file[at], n);
            ogg_sync_wrote(&oy, static_cast<long>(n));
            while (ogg_sync_pageout(&oy, &og) == 1) pages.push_back(ogg_test::page_bytes(og));
        }
        ogg_sync_clear(&oy);
        return pages;
    };
    const auto whole = pages_of(file.size());
    // With a single page the comparison below would say little about finding page boundaries.
    EXPECT_GT(whole.size(), 1u);
    // One byte at a time, the sync state has to hold on to a half-received header or body across
    // many calls.
    EXPECT_EQ(pages_of(1), whole);
}

// A damaged page in the middle: the sync state skips it, the stream reports one hole, and
// every packet that does not touch the damaged page comes out.
TEST(StreamTest, DamagedPageGivesOneHole) {
    std::vector<std::vector<uint8_t>> pages;
    for (uint32_t seq = 0; seq < 4; ++seq) {
        PageSpec s;
        s.sequence = seq;
        s.flags = seq == 0 ? 2 : 0;
        s.granule = seq;
        s.lacing = {10, 20};
        pages.push_back(make_page(s));
    }
    // Two segments make a 29-byte header, so offset 40 is byte 11 of the 30-byte body. The page's
    // checksum no longer matches and both its packets are lost, not just the one that was hit.
    pages[2][40] ^= 0xFF;
    std::vector<uint8_t> file;
    for (auto& p : pages) file.insert(file.end(), p.begin(), p.end());

    ogg_sync oy;
    ogg_sync_init(&oy);
    std::memcpy(ogg_sync_buffer(&oy, static_cast<long>(file.size())), file.data(), file.size());
    ogg_sync_wrote(&oy, static_cast<long>(file.size()));
    Stream dec;
    ogg_page og;
    std::vector<Packet> got;
    int losses = 0;
    int r;
    while ((r = ogg_sync_pageout(&oy, &og)) != 0) {
        if (r < 0) {
            ++losses;
            continue;
        }
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &og), 0);
        auto more = drain(&dec.os);
        got.insert(got.end(), more.begin(), more.end());
    }
    ogg_sync_clear(&oy);
    EXPECT_EQ(losses, 1);
    // Three good pages give two packets each, and the hole makes seven. Entries 0 to 3 come from
    // pages 0 and 1, entry 4 is the hole, and 5 and 6 come from page 3.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].data.size(), 10u);
    EXPECT_TRUE(got[0].bos);
    EXPECT_EQ(got[3].packetno, 3);
    EXPECT_EQ(got[4].packetno, -1);  // the hole
    EXPECT_EQ(got[6].data.size(), 20u);
    EXPECT_EQ(got[6].granulepos, 3);
    // The hole uses up number 4, so the packets after it are 5 and 6.
    EXPECT_EQ(got[6].packetno, 6);
}

TEST(StreamTest, DecoderSequenceAndContinuationRules) {
    {
        // A fresh stream expects page 0: page 5 gives a hole once; after reset no hole.
        PageSpec s;
        s.sequence = 5;
        s.lacing = {3};
        auto bytes = make_page(s);
        ogg_page og = ogg_test::view(bytes);
        Stream dec;
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &og), 0);
        ogg_packet op;
        EXPECT_EQ(ogg_stream_packetout(&dec.os, &op), -1);
        EXPECT_EQ(ogg_stream_packetout(&dec.os, &op), 1);
        EXPECT_EQ(ogg_stream_packetout(&dec.os, &op), 0);
        // Reset forgets the expected page number, so the same page 5 is now accepted as a starting
        // point and its packet comes out at once.
        ASSERT_EQ(ogg_stream_reset(&dec.os), 0);
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &og), 0);
        EXPECT_EQ(ogg_stream_packetout(&dec.os, &op), 1);
        EXPECT_EQ(op.bytes, 3);
    }
    {
        // A continued page after a gap: its leading partial packet is dropped.
        PageSpec a;
        a.flags = 2;
        // One whole packet of 5 bytes, then the first 255 bytes of another whose next page never
        // arrives.
        a.lacing = {5, 255};
        PageSpec c;
        c.flags = 1;
        c.sequence = 2;
        // The 255 and 7 are the tail of a packet whose middle is missing, so both are dropped. The
        // 9 is the first complete packet after the gap.
        c.lacing = {255, 7, 9};
        auto pa = make_page(a);
        auto pc = make_page(c);
        ogg_page oa = ogg_test::view(pa);
        ogg_page oc = ogg_test::view(pc);
        Stream dec;
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &oa), 0);
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &oc), 0);
        auto got = drain(&dec.os);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].data.size(), 5u);
        EXPECT_TRUE(got[0].bos);
        EXPECT_EQ(got[1].packetno, -1);
        EXPECT_EQ(got[2].data.size(), 9u);
    }
    {
        // A page flagged continued whose predecessor ended a packet: its leading segments are
        // not glued onto a new packet.
        PageSpec a;
        a.lacing = {5};
        PageSpec c;
        c.flags = 1;
        c.sequence = 1;
        c.lacing = {7, 9};
        auto pa = make_page(a);
        auto pc = make_page(c);
        ogg_page oa = ogg_test::view(pa);
        ogg_page oc = ogg_test::view(pc);
        Stream dec;
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &oa), 0);
        ogg_packet op;
        // With no record to fill, peek just reports that a packet is ready and leaves it queued,
        // so the next page arrives with that packet still waiting.
        ASSERT_EQ(ogg_stream_packetpeek(&dec.os, nullptr), 1);
        ASSERT_EQ(ogg_stream_pagein(&dec.os, &oc), 0);
        auto got = drain(&dec.os);
        // The page numbers 0 and 1 follow on, so no hole is reported; the 7-byte segment is
        // dropped without a sign.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].data.size(), 5u);
        EXPECT_EQ(got[1].data.size(), 9u);
        EXPECT_EQ(ogg_stream_packetout(&dec.os, &op), 0);
    }
}

TEST(StreamTest, PacketFlagsAndPeek) {
    PageSpec s;
    s.flags = 2 | 4;
    s.granule = 99;
    s.lacing = {4};
    auto bytes = make_page(s);
    ogg_page og = ogg_test::view(bytes);
    Stream dec;
    ASSERT_EQ(ogg_stream_pagein(&dec.os, &og), 0);
    ogg_packet a, b;
    ASSERT_EQ(ogg_stream_packetpeek(&dec.os, &a), 1);
    ASSERT_EQ(ogg_stream_packetout(&dec.os, &b), 1);
    EXPECT_EQ(a.bos, 256);
    EXPECT_EQ(a.eos, 512);
    EXPECT_EQ(a.granulepos, 99);
    // Equal pointers show that both calls hand out the same bytes in place, and that peek did not
    // move on.
    EXPECT_EQ(a.packet, b.packet);
    EXPECT_EQ(a.packetno, b.packetno);
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(StreamTest, RefusalsAndFailedStates) {
    ogg_page og;
    {
        // Negative or too long packets clear the stream.
        Stream s;
        ogg_packet op{};
        op.bytes = -5;
        EXPECT_EQ(ogg_stream_packetin(&s.os, &op), -1);
        // A refused length is not just rejected but ends the stream: flush then gives nothing and
        // the eos test answers 1.
        EXPECT_EQ(ogg_stream_check(&s.os), -1);
        EXPECT_EQ(ogg_stream_flush(&s.os, &og), 0);
        EXPECT_EQ(ogg_stream_eos(&s.os), 1);
    }
    {
        Stream s;
        uint8_t byte = 0;
        // Added without an overflow check, these lengths wrap: twice max / 2 is max - 1, and 4
        // more gives 2. The sum has to be refused before any piece is read, as each points at a
        // single byte.
        ogg_iovec iov[3] = {{&byte, std::numeric_limits<size_t>::max() / 2},
                            {&byte, std::numeric_limits<size_t>::max() / 2},
                            {&byte, 4}};
        EXPECT_EQ(ogg_stream_iovecin(&s.os, iov, 3, 0, 0), -1);
        EXPECT_EQ(ogg_stream_check(&s.os), -1);
    }
    {
        Stream s;
        // No pieces is a valid call, even with a null array.
        EXPECT_EQ(ogg_stream_iovecin(&s.os, nullptr, 0, 0, 0), 0);
        // Another stream's page, another version, and inconsistent page views are refused.
        PageSpec p;
        p.serial = 2;
        p.lacing = {1};
        auto other = make_page(p);
        ogg_page o = ogg_test::view(other);
        EXPECT_EQ(ogg_stream_pagein(&s.os, &o), -1);
        p.serial = 1;
        auto v1 = make_page(p);
        v1[4] = 1;
        ogg_page ov = ogg_test::view(v1);
        EXPECT_EQ(ogg_stream_pagein(&s.os, &ov), -1);
        auto good = make_page(p);
        ogg_page bad = ogg_test::view(good);
        // The lacing values promise one body byte, so a body length of 0 contradicts the header.
        bad.body_len = 0;
        EXPECT_EQ(ogg_stream_pagein(&s.os, &bad), -1);
        bad = ogg_test::view(good);
        // With one segment the header needs 28 bytes; 27 leaves out the lacing table.
        bad.header_len = 27;
        EXPECT_EQ(ogg_stream_pagein(&s.os, &bad), -1);
        // Refusing a page leaves the stream usable, unlike the packet failures above, which clear
        // it.
        EXPECT_EQ(ogg_stream_check(&s.os), 0);
    }
    ogg_stream zero{};
    EXPECT_EQ(ogg_stream_check(&zero), -1);
    EXPECT_EQ(ogg_stream_check(nullptr), -1);
    EXPECT_EQ(ogg_stream_flush(nullptr, &og), 0);
    EXPECT_EQ(ogg_stream_clear(&zero), 0);
    EXPECT_EQ(ogg_stream_init(nullptr, 0), -1);
}

// Pages of real Ogg Vorbis files verify, follow each other, and unframe without holes.
TEST(StreamTest, RealFilesVerifyAndUnframe) {
    const auto files = suite::test::list_files("/usr/share/sounds/freedesktop/stereo");
    ASSERT_GE(files.size(), 5u) << "sound-theme-freedesktop is not installed";
    for (const auto& path : files) {
        const auto data = suite::test::read_file(path);
        ogg_sync oy;
        ogg_sync_init(&oy);
        std::memcpy(ogg_sync_buffer(&oy, static_cast<long>(data.size())), data.data(), data.size());
        ogg_sync_wrote(&oy, static_cast<long>(data.size()));
        ogg_page og;
        // Starts zeroed so that the clear at the end is harmless if no page was found and init
        // never ran.
        ogg_stream os{};
        int pages = 0;
        size_t consumed = 0;
        int r;
        std::vector<Packet> packets;
        bool last_eos = false;
        while ((r = ogg_sync_pageout(&oy, &og)) == 1) {
            if (pages++ == 0) {
                EXPECT_TRUE(ogg_page_bos(&og)) << path;
                // The serial number is known only once the first page is read. Later pages must
                // carry the same one, or pagein refuses them, so this expects one logical stream
                // per file.
                ogg_stream_init(&os, ogg_page_serialno(&og));
            }
            consumed += static_cast<size_t>(og.header_len + og.body_len);
            ASSERT_EQ(ogg_stream_pagein(&os, &og), 0) << path;
            last_eos = ogg_page_eos(&og) != 0;
            auto more = drain(&os);
            packets.insert(packets.end(), more.begin(), more.end());
        }
        EXPECT_EQ(r, 0) << path;
        // The page lengths add up to the file size, so there are no bytes before, between or after
        // the pages.
        EXPECT_EQ(consumed, data.size()) << path;
        EXPECT_TRUE(last_eos) << path;
        // A Vorbis stream opens with three header packets: identification, comment and setup.
        ASSERT_GE(packets.size(), 3u) << path;
        EXPECT_TRUE(packets[0].bos);
        // Skips the packet type byte that comes before the "vorbis" signature.
        EXPECT_EQ(0, std::memcmp(packets[0].data.data() + 1, "vorbis", 6)) << path;
        for (size_t i = 0; i < packets.size(); ++i) {
            // A hole would show up here as -1, so this also proves that no packet was lost.
            EXPECT_EQ(packets[i].packetno, static_cast<int64_t>(i)) << path;
        }
        EXPECT_TRUE(packets.back().eos) << path;
        ogg_stream_clear(&os);
        ogg_sync_clear(&oy);
    }
}

}  // namespace
