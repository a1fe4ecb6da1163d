// Test support: builds TIFF files byte by byte (classic or BigTIFF, either byte order) from
// directories of entries of any type, with values inline or at offsets, and with deliberate
// faults (wrong counts, values past the end, unsorted or repeated tags, looping chains).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tiff_test {

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;              // written as the entry's count
    std::vector<uint8_t> value;      // the value's bytes in file order
    std::optional<uint64_t> offset;  // forces the value field to hold this offset
};

class TiffBuilder {
  public:
    TiffBuilder(bool bigtiff, bool big_endian) : big_(bigtiff), be_(big_endian) {}

    bool bigtiff() const { return big_; }
    bool big_endian() const { return be_; }

    // Bytes placed right after the header, in the order added; returns their offset.
    uint64_t add_blob(const std::vector<uint8_t>& bytes);

    // Entries with values of a type, encoded in the file's byte order.
    Entry shorts(uint16_t tag, std::vector<uint16_t> v) const;
    Entry sshorts(uint16_t tag, std::vector<int16_t> v) const;
    Entry longs(uint16_t tag, std::vector<uint32_t> v) const;
    Entry slongs(uint16_t tag, std::vector<int32_t> v) const;
    Entry long8s(uint16_t tag, std::vector<uint64_t> v) const;
    Entry slong8s(uint16_t tag, std::vector<int64_t> v) const;
    Entry ifd8s(uint16_t tag, std::vector<uint64_t> v) const;
    Entry bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> v) const;  // 1-byte types
    Entry ascii(uint16_t tag, const std::string& text) const;                // NUL appended
    Entry rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) const;
    Entry srationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) const;
    Entry floats(uint16_t tag, std::vector<float> v) const;
    Entry doubles(uint16_t tag, std::vector<double> v) const;

    // Adds a directory; entries are written as given (sort them for a well-formed file).
    size_t add_ifd(std::vector<Entry> entries);
    // The next-IFD link of directory i: another directory, a raw offset, or (default) the
    // directory added after it (0 for the last).
    void link_to(size_t ifd, size_t next) { links_[ifd] = Link{true, next}; }
    void link_raw(size_t ifd, uint64_t offset) { links_[ifd] = Link{false, offset}; }
    // Writes the header's first-IFD offset as this instead of directory 0's.
    void first_raw(uint64_t offset) { first_ = offset; }

    std::vector<uint8_t> build();
    uint64_t ifd_offset(size_t i) const { return ifd_offsets_.at(i); }

    // An uncompressed image in one directory: the usual tags and one blob per strip.
    static std::vector<Entry> image_entries(const TiffBuilder& b, uint32_t width, uint32_t length,
                                            uint16_t bits, uint16_t samples, uint32_t rows,
                                            const std::vector<uint64_t>& offsets,
                                            const std::vector<uint64_t>& counts);

  private:
    struct Link {
        bool ifd;
        uint64_t value;
    };
    void put(std::vector<uint8_t>& out, uint64_t v, int n) const;
    size_t header_size() const { return big_ ? 16 : 8; }

    bool big_;
    bool be_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::vector<std::vector<Entry>> ifds_;
    std::vector<std::optional<Link>> links_;
    std::optional<uint64_t> first_;
    std::vector<uint64_t> ifd_offsets_;
    uint64_t blob_end_ = 0;
};

}  // namespace tiff_test
