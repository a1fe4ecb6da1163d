// Test support: the TIFF file builder.
#include "tests/support/ifd_builder.h"

#include <cstring>

namespace tiff_test {

// Turns directories and blobs held in memory into the bytes of a TIFF file. Blobs get their final
// offsets as they are added, so callers can store those offsets in entries made afterwards. The
// entry helpers encode values in file byte order straight away through put(), which build() also
// uses for the header and directory fields. build() works in two passes, first fixing the position
// of each directory and large value, then writing; both passes must apply the same padding and
// inline rules or the stored offsets would point to the wrong bytes.
void TiffBuilder::put(std::vector<uint8_t>& out, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) {
        // For v = 0x1234 and n = 2, big-endian shifts by 8 then 0 and gives 12 34; little-endian
        // shifts by 0 then 8 and gives 34 12. Bits above n bytes are dropped.
        const int shift = 8 * (be_ ? n - 1 - i : i);
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

uint64_t TiffBuilder::add_blob(const std::vector<uint8_t>& bytes) {
    // Zero means that no blob has been placed yet, which is unambiguous because the header always
    // occupies offset 0.
    if (blob_end_ == 0) blob_end_ = header_size();
    const uint64_t at = blob_end_;
    blobs_.push_back(bytes);
    blob_end_ += bytes.size();
    // Keeps the next offset even. In a classic file a 5-byte blob at 8 ends at 13, so the next one
    // starts at 14; build() adds the matching zero byte.
    blob_end_ += blob_end_ & 1;
    return at;
}

namespace {

// Copies the representation rather than converting the number, so 1.0f becomes 0x3F800000. On a
// little-endian host a float lands in the low four bytes, the ones put() writes for n = 4.
template <typename T>
uint64_t bits_of(T v) {
    uint64_t u = 0;
    memcpy(&u, &v, sizeof v);
    return u;
}

}  // namespace

// The count is in values, not bytes: three shorts give count 3 and 6 bytes. The offset stays
// empty, which lets build() choose between inline and out-of-line storage; the other numeric
// helpers do the same.
Entry TiffBuilder::shorts(uint16_t tag, std::vector<uint16_t> v) const {
    Entry e{tag, 3, v.size(), {}, {}};
    for (auto x : v) put(e.value, x, 2);
    return e;
}
Entry TiffBuilder::sshorts(uint16_t tag, std::vector<int16_t> v) const {
    Entry e{tag, 8, v.size(), {}, {}};
    // The cast keeps the two's complement pattern, so -2 is written as 0xFFFE.
    for (auto x : v) put(e.value, static_cast<uint16_t>(x), 2);
    return e;
}
Entry TiffBuilder::longs(uint16_t tag, std::vector<uint32_t> v) const {
    Entry e{tag, 4, v.size(), {}, {}};
    for (auto x : v) put(e.value, x, 4);
    return e;
}
Entry TiffBuilder::slongs(uint16_t tag, std::vector<int32_t> v) const {
    Entry e{tag, 9, v.size(), {}, {}};
    for (auto x : v) put(e.value, static_cast<uint32_t>(x), 4);
    return e;
}
Entry TiffBuilder::long8s(uint16_t tag, std::vector<uint64_t> v) const {
    Entry e{tag, 16, v.size(), {}, {}};
    for (auto x : v) put(e.value, x, 8);
    return e;
}
Entry TiffBuilder::slong8s(uint16_t tag, std::vector<int64_t> v) const {
    Entry e{tag, 17, v.size(), {}, {}};
    for (auto x : v) put(e.value, static_cast<uint64_t>(x), 8);
    return e;
}
Entry TiffBuilder::ifd8s(uint16_t tag, std::vector<uint64_t> v) const {
    Entry e = long8s(tag, std::move(v));
    // The encoding is the same 8 bytes per value as for long8s(); only the type code differs.
    e.type = 18;
    return e;
}
Entry TiffBuilder::bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> v) const {
    return Entry{tag, type, v.size(), std::move(v), {}};
}
Entry TiffBuilder::ascii(uint16_t tag, const std::string& text) const {
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    // The terminating NUL is part of the count, so "abc" has count 4 and just fits inline in a
    // classic file. The size is read before the move, as braced initializers are evaluated left to
    // right.
    return Entry{tag, 2, v.size(), std::move(v), {}};
}
// One pair is one value of 8 bytes, so even a single rational goes out of line in a classic file
// but stays inline in BigTIFF.
Entry TiffBuilder::rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) const {
    Entry e{tag, 5, v.size(), {}, {}};
    for (auto [n, d] : v) {
        put(e.value, n, 4);
        put(e.value, d, 4);
    }
    return e;
}
Entry TiffBuilder::srationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) const {
    Entry e{tag, 10, v.size(), {}, {}};
    for (auto [n, d] : v) {
        put(e.value, static_cast<uint32_t>(n), 4);
        put(e.value, static_cast<uint32_t>(d), 4);
    }
    return e;
}
Entry TiffBuilder::floats(uint16_t tag, std::vector<float> v) const {
    Entry e{tag, 11, v.size(), {}, {}};
    for (auto x : v) put(e.value, bits_of(x), 4);
    return e;
}
Entry TiffBuilder::doubles(uint16_t tag, std::vector<double> v) const {
    Entry e{tag, 12, v.size(), {}, {}};
    for (auto x : v) put(e.value, bits_of(x), 8);
    return e;
}

size_t TiffBuilder::add_ifd(std::vector<Entry> entries) {
    ifds_.push_back(std::move(entries));
    // Keeps links_ the same length as ifds_; an empty link selects the default successor. The
    // returned index is the one link_to() and ifd_offset() expect.
    links_.emplace_back();
    return ifds_.size() - 1;
}

std::vector<Entry> TiffBuilder::image_entries(const TiffBuilder& b, uint32_t width, uint32_t length,
                                              uint16_t bits, uint16_t samples, uint32_t rows,
                                              const std::vector<uint64_t>& offsets,
                                              const std::vector<uint64_t>& counts) {
    // Narrowed copies for classic files, where the 32-bit forms are used; BigTIFF takes the
    // original 64-bit vectors.
    std::vector<uint32_t> off32(offsets.begin(), offsets.end());
    std::vector<uint32_t> cnt32(counts.begin(), counts.end());
    // Listed in ascending tag order, as a well-formed directory needs. Tag 258 repeats the depth
    // for each sample, so three 8-bit samples store 8, 8, 8. Tag 262 is 2 for three samples and 1
    // for other counts.
    return {
        b.longs(256, {width}),
        b.longs(257, {length}),
        b.shorts(258, std::vector<uint16_t>(samples, bits)),
        b.shorts(259, {1}),
        b.shorts(262, {static_cast<uint16_t>(samples == 3 ? 2 : 1)}),
        b.bigtiff() ? b.long8s(273, offsets) : b.longs(273, off32),
        b.shorts(277, {samples}),
        b.longs(278, {rows}),
        b.bigtiff() ? b.long8s(279, counts) : b.longs(279, cnt32),
    };
}

std::vector<uint8_t> TiffBuilder::build() {
    const uint64_t inline_size = big_ ? 8 : 4;
    const uint64_t entry_size = big_ ? 20 : 12;
    const uint64_t count_size = big_ ? 8 : 2;
    if (blob_end_ == 0) blob_end_ = header_size();
    // Layout: header, blobs, then each directory followed by its out-of-line values.
    ifd_offsets_.clear();
    // Parallel to ifds_, with one slot per entry; 0 marks an entry without an out-of-line value.
    std::vector<std::vector<uint64_t>> value_offsets(ifds_.size());
    uint64_t pos = blob_end_;
    for (size_t i = 0; i < ifds_.size(); ++i) {
        pos += pos & 1;
        ifd_offsets_.push_back(pos);
        // Entry count, entries and next link: nine entries in a classic file take 2 + 9 * 12 + 4 =
        // 114 bytes.
        pos += count_size + entry_size * ifds_[i].size() + inline_size;
        for (const Entry& e : ifds_[i]) {
            uint64_t at = 0;
            // A value of exactly inline_size bytes still fits in the entry. With a forced offset
            // no space is reserved, and the value bytes are not written at all.
            if (!e.offset && e.value.size() > inline_size) {
                pos += pos & 1;
                at = pos;
                pos += e.value.size();
            }
            value_offsets[i].push_back(at);
        }
    }
    const uint8_t magic = be_ ? 'M' : 'I';
    std::vector<uint8_t> out = {magic, magic};
    // An explicit first offset wins even when there are directories; without either, the header
    // holds 0.
    const uint64_t first = first_ ? *first_ : (ifds_.empty() ? 0 : ifd_offsets_[0]);
    if (big_) {
        put(out, 43, 2);
        put(out, 8, 2);
        put(out, 0, 2);
        put(out, first, 8);
    } else {
        put(out, 42, 2);
        put(out, first, 4);
    }
    for (const auto& blob : blobs_) {
        out.insert(out.end(), blob.begin(), blob.end());
        // Repeats the rounding of add_blob(), so that the output ends at blob_end_ after the last
        // blob.
        if (out.size() & 1) out.push_back(0);
    }
    for (size_t i = 0; i < ifds_.size(); ++i) {
        // Fills the alignment gap with a zero byte when the previous data ended at an odd
        // position.
        out.resize(ifd_offsets_[i], 0);
        put(out, ifds_[i].size(), static_cast<int>(count_size));
        for (size_t k = 0; k < ifds_[i].size(); ++k) {
            const Entry& e = ifds_[i][k];
            put(out, e.tag, 2);
            put(out, e.type, 2);
            // The count is written as given, without comparing it to the value's size, so a test
            // can make the two disagree.
            put(out, e.count, static_cast<int>(inline_size));
            if (e.offset) {
                put(out, *e.offset, static_cast<int>(inline_size));
            } else if (e.value.size() > inline_size) {
                put(out, value_offsets[i][k], static_cast<int>(inline_size));
            } else {
                std::vector<uint8_t> field = e.value;
                // Short values sit at the start of the field with zeros after them: a single short
                // 7 in a classic file is 07 00 00 00 little-endian and 00 07 00 00 big-endian.
                field.resize(inline_size, 0);
                out.insert(out.end(), field.begin(), field.end());
            }
        }
        uint64_t next = i + 1 < ifds_.size() ? ifd_offsets_[i + 1] : 0;
        // A link may point backwards or to its own directory, since all offsets are known from the
        // first pass. at() throws for a directory index that does not exist, while a raw offset is
        // written unchecked.
        if (links_[i]) next = links_[i]->ifd ? ifd_offsets_.at(links_[i]->value) : links_[i]->value;
        put(out, next, static_cast<int>(inline_size));
        // Values follow the next link in entry order, the same order in which the first pass
        // assigned their offsets, so each resize only pads forward.
        for (size_t k = 0; k < ifds_[i].size(); ++k) {
            if (!value_offsets[i][k]) continue;
            out.resize(value_offsets[i][k], 0);
            const auto& v = ifds_[i][k].value;
            out.insert(out.end(), v.begin(), v.end());
        }
    }
    return out;
}

}  // namespace tiff_test
