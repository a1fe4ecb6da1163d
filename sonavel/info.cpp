// Stream information and comment records, the three header packets (read and written), the
// back-end registries and small utilities.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "backends.h"

extern "C" {

// Builds and reads the three header packets and manages the records they fill. Reading enters at
// vorbis_synthesis_headerin, which checks the packet type and signature and hands the bit reader
// to one unpack function per header. Writing mirrors it: the pack functions fill one bit writer
// and copy_packet turns its bytes into a packet. Both directions reach floors, residues and
// mappings through the registries here, indexed by the type numbers in the setup. Progress through
// the header order is kept in vi and vc themselves, so one pair must serve all three packets,
// after their init functions have run.
const floor_exportbundle* const _floor_P[2] = {&sonavel::floor0_exportbundle,
                                               &sonavel::floor1_exportbundle};
const residue_exportbundle* const _residue_P[3] = {&sonavel::residue0_exportbundle,
                                                   &sonavel::residue1_exportbundle,
                                                   &sonavel::residue2_exportbundle};
const mapping_exportbundle* const _mapping_P[1] = {&sonavel::mapping0_exportbundle};

}  // extern "C"

namespace {

using sonavel::_ilog;
using sonavel::setup_of;

constexpr char kVendor[] = "Quendel Sonavel I 20120203 (Brightfall)";

// The cast to unsigned char keeps bytes above 127 from being sign-extended: a char holding 0xE9
// goes out as 233. No NUL is written, so the length must travel separately.
void write_bytes(oggpack* o, const char* s, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) oggpack_write(o, static_cast<unsigned char>(s[i]), 8);
}

// No error is reported here. A read past the end gives -1, which is stored as byte 0xFF, so
// callers check the length beforehand or compare the result with known text.
void read_bytes(oggpack* o, char* buf, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) buf[i] = static_cast<char>(oggpack_read(o, 8));
}

// Seven bytes open every header packet: the type (1 identification, 3 comment, 5 setup) and the
// signature that vorbis_synthesis_headerin compares.
void write_preamble(oggpack* o, int type) {
    oggpack_write(o, static_cast<uint32_t>(type), 8);
    write_bytes(o, "vorbis", 6);
}

// Bytes of the packet not yet read.
int64_t bytes_left(oggpack* o) {
    // The reader counts a partly read byte as used. Widening to 64 bits before the subtraction
    // lets callers compare the result directly with lengths taken from the packet.
    return int64_t{o->storage} - oggpack_bytes(o);
}

// Expects the reader just behind the signature. The fields go straight into vi and are judged
// afterwards, so vi holds unchecked values until the final test passes.
int unpack_info(vorbis_info* vi, oggpack* opb) {
    vorbis_codec_setup* ci = vi->codec_setup;
    if (!ci) return VORBIS_ERR_FAULT;
    vi->version = oggpack_read(opb, 32);
    if (vi->version != 0) return VORBIS_ERR_VERSION;
    vi->channels = oggpack_read(opb, 8);
    vi->rate = oggpack_read(opb, 32);
    vi->bitrate_upper = oggpack_read(opb, 32);
    vi->bitrate_nominal = oggpack_read(opb, 32);
    vi->bitrate_lower = oggpack_read(opb, 32);
    const int e0 = oggpack_read(opb, 4);
    const int e1 = oggpack_read(opb, 4);
    // The packet stores each block size as a power of two, so 8 becomes 1 << 8 = 256 and 11
    // becomes 2048. A failed read is negative and must not be used as a shift count; it becomes 0,
    // which the range test below rejects.
    ci->blocksizes[0] = e0 >= 0 ? 1 << e0 : 0;
    ci->blocksizes[1] = e1 >= 0 ? 1 << e1 : 0;
    // The rate is read into a signed field, so values of 2^31 and above turn negative and fail
    // here as well. The closing framing bit is read as the last operand, hence only when
    // everything before it was valid. A nonzero rate afterwards marks the identification header as
    // read.
    if (vi->rate < 1 || vi->channels < 1 || ci->blocksizes[0] < 64 ||
        ci->blocksizes[1] < ci->blocksizes[0] || ci->blocksizes[1] > sonavel::kMaxBlockSize ||
        oggpack_read(opb, 1) != 1) {
        vorbis_info_clear(vi);
        return VORBIS_ERR_BAD_HEADER;
    }
    return 0;
}

// Replaces whatever list vc held. Every length is checked against the packet size before memory is
// requested, so a tiny packet cannot ask for a huge allocation.
int unpack_comment(vorbis_comment* vc, oggpack* opb) {
    vorbis_comment_clear(vc);
    const int64_t length = opb->storage;
    auto fail = [vc] {
        vorbis_comment_clear(vc);
        return VORBIS_ERR_BAD_HEADER;
    };
    const int32_t vendorlen = oggpack_read(opb, 32);
    if (vendorlen < 0 || vendorlen > length - 8) return fail();
    // The extra zeroed byte terminates the string. It also makes the vendor non-NULL when its
    // length is 0, which matters because a non-NULL vendor is the mark that lets the setup header
    // be accepted.
    vc->vendor = static_cast<char*>(std::calloc(static_cast<size_t>(vendorlen) + 1, 1));
    if (!vc->vendor) return fail();
    read_bytes(opb, vc->vendor, vendorlen);

    // Every comment needs at least its four length bytes.
    const int32_t count = oggpack_read(opb, 32);
    // With 40 bytes left, for example, at most 10 comments can follow. A failed read shows up as a
    // negative count.
    if (count < 0 || count > bytes_left(opb) / 4) return fail();
    vc->comments = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    vc->lengths =
        static_cast<int32_t*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(int32_t)));
    if (!vc->comments || !vc->lengths) return fail();
    // Set only once both arrays exist. Their entries are still zero, so a failure inside the loop
    // can clear the list at once: the comments not yet read are NULL pointers, which free ignores.
    vc->count = count;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t len = oggpack_read(opb, 32);
        if (len < 0 || len > bytes_left(opb)) return fail();
        vc->lengths[i] = len;
        vc->comments[i] = static_cast<char*>(std::calloc(static_cast<size_t>(len) + 1, 1));
        if (!vc->comments[i]) return fail();
        read_bytes(opb, vc->comments[i], len);
    }
    if (oggpack_read(opb, 1) != 1) return fail();
    return 0;
}

// The setup header: codebooks, time entries, floors, residues, mappings, modes.
int unpack_books(vorbis_info* vi, oggpack* opb) {
    // The sections must be read in this order because later ones refer to earlier ones by number,
    // and the back-end readers receive vi with the preceding tables already filled. Any failure
    // discards the whole of vi, including the identification fields.
    vorbis_codec_setup* ci = vi->codec_setup;
    auto fail = [vi] {
        vorbis_info_clear(vi);
        return VORBIS_ERR_BAD_HEADER;
    };
    // A setup header read once already would be overwritten.
    if (ci->books || ci->floors || ci->residues || ci->maps || ci->modes) return fail();

    // One budget object is passed to every codebook of this header, so it spans the books together
    // and is not started afresh for each.
    sonavel::SetupBudget budget;
    // Counts are stored less one: eight bits give 1 to 256 books, exactly the size of book_param.
    // A failed read gives -1 + 1 = 0, which the test below catches. The six-bit counts further
    // down work the same way and give 1 to 64.
    const int books = oggpack_read(opb, 8) + 1;
    if (books <= 0) return fail();
    for (int i = 0; i < books; ++i) {
        ci->book_param[i] = sonavel::vorbis_staticbook_unpack(opb, &budget);
        if (!ci->book_param[i]) return fail();
        // Raised book by book, so that after a failure vorbis_info_clear visits only the books
        // that were completed.
        ci->books = i + 1;
    }

    const int times = oggpack_read(opb, 6) + 1;
    if (times <= 0) return fail();
    for (int i = 0; i < times; ++i) {
        // Time entries carry no data to keep; they are read to advance the reader, and only the
        // value 0 is accepted.
        if (oggpack_read(opb, 16) != 0) return fail();
    }

    const int floors = oggpack_read(opb, 6) + 1;
    if (floors <= 0) return fail();
    // The full count can be set before the entries are read because the setup starts zeroed and
    // vorbis_info_clear skips NULL parameters.
    ci->floors = floors;
    for (int i = 0; i < floors; ++i) {
        const int type = oggpack_read(opb, 16);
        if (type < 0 || type > 1) return fail();
        // The type must be stored along with the parameters, since vorbis_info_clear uses it to
        // find the matching free_info. It is range-checked first because it indexes the registry.
        ci->floor_type[i] = type;
        ci->floor_param[i] = _floor_P[type]->unpack(vi, opb);
        if (!ci->floor_param[i]) return fail();
    }

    const int residues = oggpack_read(opb, 6) + 1;
    if (residues <= 0) return fail();
    ci->residues = residues;
    for (int i = 0; i < residues; ++i) {
        const int type = oggpack_read(opb, 16);
        if (type < 0 || type > 2) return fail();
        ci->residue_type[i] = type;
        ci->residue_param[i] = static_cast<res0_info*>(_residue_P[type]->unpack(vi, opb));
        if (!ci->residue_param[i]) return fail();
    }

    const int maps = oggpack_read(opb, 6) + 1;
    if (maps <= 0) return fail();
    ci->maps = maps;
    for (int i = 0; i < maps; ++i) {
        const int type = oggpack_read(opb, 16);
        if (type != 0) return fail();
        ci->map_type[i] = type;
        // Mappings come after floors and residues because each submap names one of each.
        ci->map_param[i] = static_cast<mapping0_info*>(_mapping_P[type]->unpack(vi, opb));
        if (!ci->map_param[i]) return fail();
    }

    const int modes = oggpack_read(opb, 6) + 1;
    if (modes <= 0) return fail();
    ci->modes = modes;
    for (int i = 0; i < modes; ++i) {
        auto* m = static_cast<vorbis_mode_info*>(std::calloc(1, sizeof(vorbis_mode_info)));
        if (!m) return fail();
        // Stored before its fields are read, so that the failure path below frees it with the rest
        // of the setup.
        ci->mode_param[i] = m;
        m->blockflag = oggpack_read(opb, 1);
        m->windowtype = oggpack_read(opb, 16);
        m->transformtype = oggpack_read(opb, 16);
        m->mapping = oggpack_read(opb, 8);
        // A mode must name a mapping that exists: with 2 mappings only 0 and 1 pass. The tests
        // against 0 also catch reads that ran past the end, which give -1.
        if (m->windowtype != 0 || m->transformtype != 0 || m->mapping < 0 || m->mapping >= maps ||
            m->blockflag < 0) {
            return fail();
        }
    }
    if (oggpack_read(opb, 1) != 1) return fail();
    return 0;
}

// Does not check the writer for lack of memory; vorbis_analysis_headerout does so after the call.
bool pack_info(oggpack* opb, const vorbis_info* vi) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    if (!ci) return false;
    write_preamble(opb, 1);
    oggpack_write(opb, 0, 32);
    oggpack_write(opb, static_cast<uint32_t>(vi->channels), 8);
    oggpack_write(opb, static_cast<uint32_t>(vi->rate), 32);
    oggpack_write(opb, static_cast<uint32_t>(vi->bitrate_upper), 32);
    oggpack_write(opb, static_cast<uint32_t>(vi->bitrate_nominal), 32);
    oggpack_write(opb, static_cast<uint32_t>(vi->bitrate_lower), 32);
    // Inverse of the shift in unpack_info. For 2048 the value 2047 needs 11 bits, so 11 is written
    // and 1 << 11 restores the size. Subtracting 1 first is what makes an exact power of two give
    // its own exponent.
    oggpack_write(opb, static_cast<uint32_t>(_ilog(static_cast<uint32_t>(ci->blocksizes[0] - 1))),
                  4);
    oggpack_write(opb, static_cast<uint32_t>(_ilog(static_cast<uint32_t>(ci->blocksizes[1] - 1))),
                  4);
    oggpack_write(opb, 1, 1);
    return true;
}

// The vendor text is kVendor; vc->vendor is not consulted, so the vendor of a header read in is
// not carried over.
bool pack_comment(oggpack* opb, const vorbis_comment* vc) {
    const size_t vendorlen = sizeof(kVendor) - 1;
    write_preamble(opb, 3);
    oggpack_write(opb, static_cast<uint32_t>(vendorlen), 32);
    write_bytes(opb, kVendor, vendorlen);
    // A record without an array is written as an empty list, whatever its count says.
    const int32_t count = vc->comments ? vc->count : 0;
    oggpack_write(opb, static_cast<uint32_t>(count), 32);
    for (int32_t i = 0; i < count; ++i) {
        if (vc->comments[i]) {
            // The stored length is used instead of searching for a NUL, so comments with NUL bytes
            // inside survive. A NULL entry is written as an empty comment, which keeps the number
            // of entries equal to the count.
            oggpack_write(opb, static_cast<uint32_t>(vc->lengths[i]), 32);
            write_bytes(opb, vc->comments[i], static_cast<size_t>(vc->lengths[i]));
        } else {
            oggpack_write(opb, 0, 32);
        }
    }
    oggpack_write(opb, 1, 1);
    return oggpack_writecheck(opb) == 0;
}

// Writes the sections in the order unpack_books reads them, with the same counts less one. On
// false the writer may hold a partial packet, which the caller must drop.
bool pack_books(oggpack* opb, vorbis_info* vi) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    if (!ci) return false;
    write_preamble(opb, 5);
    oggpack_write(opb, static_cast<uint32_t>(ci->books - 1), 8);
    for (int i = 0; i < ci->books; ++i) {
        if (!ci->book_param[i] || sonavel::vorbis_staticbook_pack(ci->book_param[i], opb))
            return false;
    }
    oggpack_write(opb, 0, 6);  // one time entry, always 0
    oggpack_write(opb, 0, 16);
    oggpack_write(opb, static_cast<uint32_t>(ci->floors - 1), 6);
    for (int i = 0; i < ci->floors; ++i) {
        oggpack_write(opb, static_cast<uint32_t>(ci->floor_type[i]), 16);
        // A back-end may have no writer. The setup then cannot be turned into a header, and the
        // caller reports VORBIS_ERR_NOT_IMPLEMENTED.
        if (!_floor_P[ci->floor_type[i]]->pack) return false;
        _floor_P[ci->floor_type[i]]->pack(ci->floor_param[i], opb);
    }
    oggpack_write(opb, static_cast<uint32_t>(ci->residues - 1), 6);
    for (int i = 0; i < ci->residues; ++i) {
        oggpack_write(opb, static_cast<uint32_t>(ci->residue_type[i]), 16);
        if (!_residue_P[ci->residue_type[i]]->pack) return false;
        _residue_P[ci->residue_type[i]]->pack(ci->residue_param[i], opb);
    }
    oggpack_write(opb, static_cast<uint32_t>(ci->maps - 1), 6);
    for (int i = 0; i < ci->maps; ++i) {
        oggpack_write(opb, static_cast<uint32_t>(ci->map_type[i]), 16);
        _mapping_P[ci->map_type[i]]->pack(vi, ci->map_param[i], opb);
    }
    oggpack_write(opb, static_cast<uint32_t>(ci->modes - 1), 6);
    for (int i = 0; i < ci->modes; ++i) {
        oggpack_write(opb, static_cast<uint32_t>(ci->mode_param[i]->blockflag), 1);
        oggpack_write(opb, static_cast<uint32_t>(ci->mode_param[i]->windowtype), 16);
        oggpack_write(opb, static_cast<uint32_t>(ci->mode_param[i]->transformtype), 16);
        oggpack_write(opb, static_cast<uint32_t>(ci->mode_param[i]->mapping), 8);
    }
    oggpack_write(opb, 1, 1);
    // One check at the end suffices for the individual writes above, because a writer that ran out
    // of memory stays failed.
    return oggpack_writecheck(opb) == 0;
}

// A heap copy of the writer's bytes, described by op.
unsigned char* copy_packet(oggpack* opb, ogg_packet* op, int64_t packetno) {
    const long bytes = oggpack_bytes(opb);
    // At least one byte is requested, since malloc(0) may return NULL and would look like a
    // failure.
    auto* data =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes > 0 ? bytes : 1)));
    if (!data) return nullptr;
    std::memcpy(data, oggpack_get_buffer(opb), static_cast<size_t>(bytes));
    // op is filled only after the copy succeeded. It shares the returned pointer and does not own
    // a second copy, so exactly one side may free the memory. Only packet 0 is marked as beginning
    // of stream.
    op->packet = data;
    op->bytes = static_cast<int32_t>(bytes);
    op->bos = packetno == 0 ? 1 : 0;
    op->eos = 0;
    op->granulepos = 0;
    op->packetno = packetno;
    return data;
}

// True when comment (of length len) starts with tag followed by '=', ignoring case.
bool tag_matches(const char* comment, int32_t len, const char* tag, size_t taglen) {
    // The tag and its '=' must both fit: "TITLE" needs at least 6 bytes. The '=' test at the end
    // rejects longer names, so "ART" does not match "ARTIST=x", where index 3 holds 'I'.
    if (len < 0 || static_cast<size_t>(len) < taglen + 1) return false;
    for (size_t i = 0; i < taglen; ++i) {
        // toupper is defined only for unsigned char values and EOF, so a negative char must be
        // converted first.
        if (std::toupper(static_cast<unsigned char>(comment[i])) !=
            std::toupper(static_cast<unsigned char>(tag[i]))) {
            return false;
        }
    }
    return comment[taglen] == '=';
}

}  // namespace

extern "C" {

void vorbis_info_init(vorbis_info* vi) {
    std::memset(vi, 0, sizeof(*vi));
    // If this allocation fails, codec_setup stays NULL and reading an identification header gives
    // VORBIS_ERR_FAULT.
    vi->codec_setup = static_cast<vorbis_codec_setup*>(std::calloc(1, sizeof(vorbis_codec_setup)));
}

// Works on a partly read setup too, which is how the unpack functions use it. Afterwards
// codec_setup is NULL, so vorbis_info_init must run before vi can take headers again.
void vorbis_info_clear(vorbis_info* vi) {
    vorbis_codec_setup* ci = vi->codec_setup;
    if (ci) {
        // The second limit in each of these loops is the table size, so a count that is too large
        // cannot lead outside the array.
        for (int i = 0; i < ci->modes && i < 64; ++i) std::free(ci->mode_param[i]);
        for (int i = 0; i < ci->maps && i < 64; ++i) {
            if (ci->map_param[i]) _mapping_P[ci->map_type[i]]->free_info(ci->map_param[i]);
        }
        for (int i = 0; i < ci->floors && i < 64; ++i) {
            if (ci->floor_param[i]) _floor_P[ci->floor_type[i]]->free_info(ci->floor_param[i]);
        }
        for (int i = 0; i < ci->residues && i < 64; ++i) {
            if (ci->residue_param[i])
                _residue_P[ci->residue_type[i]]->free_info(ci->residue_param[i]);
        }
        for (int i = 0; i < ci->books && i < 256; ++i) {
            if (ci->book_param[i]) sonavel::vorbis_staticbook_destroy(ci->book_param[i]);
            // Decode or encode books exist only after a codec state has built them, as one array
            // parallel to book_param. Each book's own contents are released here, the array itself
            // after the loop.
            if (ci->fullbooks) sonavel::vorbis_book_clear(ci->fullbooks + i);
        }
        std::free(ci->fullbooks);
        for (int i = 0; i < ci->psys && i < 4; ++i) {
            if (ci->psy_param[i]) {
                std::memset(ci->psy_param[i], 0, sizeof(vorbis_psy_info));
                std::free(ci->psy_param[i]);
            }
        }
        std::memset(ci, 0, sizeof(*ci));
        std::free(ci);
    }
    std::memset(vi, 0, sizeof(*vi));
}

int vorbis_info_blocksize(vorbis_info* vi, int which) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    if (!ci || which < 0 || which > 1) return -1;
    return ci->blocksizes[which];
}

void vorbis_comment_init(vorbis_comment* vc) {
    std::memset(vc, 0, sizeof(*vc));
}

void vorbis_comment_add(vorbis_comment* vc, const char* comment) {
    const size_t len = std::strlen(comment);
    // Leaves room for the two extra slots computed below. A comment that cannot be added is
    // dropped without notice; the caller can tell only by looking at count.
    if (vc->count < 0 || vc->count > INT32_MAX - 2 || len > INT32_MAX) return;
    // One slot for the new comment and one for the closing NULL: a list of 2 grows to 4 slots.
    const size_t slots = static_cast<size_t>(vc->count) + 2;
    auto* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return;
    auto* comments = static_cast<char**>(std::realloc(vc->comments, slots * sizeof(char*)));
    if (!comments) {
        std::free(copy);
        return;
    }
    // Stored at once, because realloc may have moved the array and freed the old one. If growing
    // lengths then fails, the list merely has spare room and its count and entries are unchanged.
    vc->comments = comments;
    auto* lengths = static_cast<int32_t*>(std::realloc(vc->lengths, slots * sizeof(int32_t)));
    if (!lengths) {
        std::free(copy);
        return;
    }
    vc->lengths = lengths;
    std::memcpy(copy, comment, len + 1);
    vc->lengths[vc->count] = static_cast<int32_t>(len);
    vc->comments[vc->count] = copy;
    vc->count++;
    vc->comments[vc->count] = nullptr;
}

void vorbis_comment_add_tag(vorbis_comment* vc, const char* tag, const char* contents) {
    const size_t tlen = std::strlen(tag);
    const size_t clen = std::strlen(contents);
    // Two bytes beyond both texts, for '=' and the NUL: "TITLE" and "Foo" need 5 + 3 + 2 = 10.
    // vorbis_comment_add makes its own copy, so this buffer is temporary.
    auto* comment = static_cast<char*>(std::malloc(tlen + clen + 2));
    if (!comment) return;
    std::memcpy(comment, tag, tlen);
    comment[tlen] = '=';
    std::memcpy(comment + tlen + 1, contents, clen + 1);
    vorbis_comment_add(vc, comment);
    std::free(comment);
}

char* vorbis_comment_query(vorbis_comment* vc, const char* tag, int count) {
    const size_t taglen = std::strlen(tag);
    int found = 0;
    for (int32_t i = 0; i < vc->count; ++i) {
        if (!vc->comments[i] || !tag_matches(vc->comments[i], vc->lengths[i], tag, taglen))
            continue;
        // Skips the tag and the '='. The text belongs to vc and must not be freed; it stays in
        // place when more comments are added, since only the pointer arrays are reallocated, and
        // ends with vorbis_comment_clear.
        if (count == found) return vc->comments[i] + taglen + 1;
        ++found;
    }
    return nullptr;
}

// A result of n means that vorbis_comment_query finds text for the indices 0 to n - 1.
int vorbis_comment_query_count(vorbis_comment* vc, const char* tag) {
    const size_t taglen = std::strlen(tag);
    int count = 0;
    for (int32_t i = 0; i < vc->count; ++i) {
        if (vc->comments[i] && tag_matches(vc->comments[i], vc->lengths[i], tag, taglen)) ++count;
    }
    return count;
}

void vorbis_comment_clear(vorbis_comment* vc) {
    if (!vc) return;
    if (vc->comments) {
        for (int32_t i = 0; i < vc->count; ++i) std::free(vc->comments[i]);
    }
    std::free(vc->comments);
    std::free(vc->lengths);
    std::free(vc->vendor);
    std::memset(vc, 0, sizeof(*vc));
}

int vorbis_synthesis_idheader(ogg_packet* op) {
    // Seven bytes are the type and the signature. Shorter packets are refused before anything is
    // read.
    if (!op || !op->bos || op->bytes < 7) return 0;
    oggpack opb;
    oggpack_readinit(&opb, op->packet, op->bytes);
    if (oggpack_read(&opb, 8) != 1) return 0;
    char buffer[6];
    read_bytes(&opb, buffer, 6);
    return std::memcmp(buffer, "vorbis", 6) == 0 ? 1 : 0;
}

int vorbis_synthesis_headerin(vorbis_info* vi, vorbis_comment* vc, ogg_packet* op) {
    if (!op) return VORBIS_ERR_BAD_HEADER;
    oggpack opb;
    oggpack_readinit(&opb, op->packet, op->bytes);
    const int type = oggpack_read(&opb, 8);
    char buffer[6];
    read_bytes(&opb, buffer, 6);
    // A packet shorter than seven bytes also ends here, because the missing bytes read as 0xFF and
    // cannot match.
    if (std::memcmp(buffer, "vorbis", 6) != 0) return VORBIS_ERR_NOT_VORBIS;
    switch (type) {
        case 1:
            // vi->rate serves as the progress mark: 0 before the identification header, at least 1
            // after a good one. A second identification header is refused and leaves vi as it was.
            if (!op->bos || vi->rate != 0) return VORBIS_ERR_BAD_HEADER;
            return unpack_info(vi, &opb);
        case 3:
            // A repeated comment header is accepted and replaces the earlier list.
            if (vi->rate == 0) return VORBIS_ERR_BAD_HEADER;
            return unpack_comment(vc, &opb);
        case 5:
            // The vendor string shows that the comment header was read. A repeated setup header
            // passes this test but is refused in unpack_books, which then clears vi.
            if (vi->rate == 0 || !vc->vendor) return VORBIS_ERR_BAD_HEADER;
            if (!vi->codec_setup) return VORBIS_ERR_FAULT;
            return unpack_books(vi, &opb);
        default:
            return VORBIS_ERR_BAD_HEADER;
    }
}

int vorbis_analysis_headerout(vorbis_dsp* v, vorbis_comment* vc, ogg_packet* op,
                              ogg_packet* op_comm, ogg_packet* op_code) {
    vorbis_backend* b = v->backend;
    if (!b) {
        std::memset(op, 0, sizeof(*op));
        std::memset(op_comm, 0, sizeof(*op_comm));
        std::memset(op_code, 0, sizeof(*op_code));
        return VORBIS_ERR_FAULT;
    }
    oggpack opb;
    oggpack_writeinit(&opb);
    // One writer serves all three packets in turn. Each stage runs only if the previous one
    // succeeded, so the first failure falls through to the common cleanup.
    bool ok = pack_info(&opb, v->info) && oggpack_writecheck(&opb) == 0;
    if (ok) {
        std::free(b->header);
        // The state keeps the pointer for freeing while op refers to the same bytes, so callers
        // must not free the packet. Packets from an earlier call become invalid here.
        b->header = copy_packet(&opb, op, 0);
        ok = b->header != nullptr;
    }
    if (ok) {
        oggpack_reset(&opb);
        ok = pack_comment(&opb, vc);
    }
    if (ok) {
        std::free(b->header1);
        b->header1 = copy_packet(&opb, op_comm, 1);
        ok = b->header1 != nullptr;
    }
    if (ok) {
        oggpack_reset(&opb);
        ok = pack_books(&opb, v->info);
    }
    if (ok) {
        std::free(b->header2);
        b->header2 = copy_packet(&opb, op_code, 2);
        ok = b->header2 != nullptr;
    }
    oggpack_writeclear(&opb);
    // All three are withdrawn together, including those already built, so that no packet is left
    // pointing at memory freed below.
    if (!ok) {
        std::memset(op, 0, sizeof(*op));
        std::memset(op_comm, 0, sizeof(*op_comm));
        std::memset(op_code, 0, sizeof(*op_code));
        std::free(b->header);
        std::free(b->header1);
        std::free(b->header2);
        b->header = b->header1 = b->header2 = nullptr;
        return VORBIS_ERR_NOT_IMPLEMENTED;
    }
    return 0;
}

int vorbis_commentheader_out(vorbis_comment* vc, ogg_packet* op) {
    oggpack opb;
    oggpack_writeinit(&opb);
    // Nothing but op refers to the copy, so the caller owns it. It gets packet number 1, its place
    // behind the identification header.
    const bool ok = pack_comment(&opb, vc) && copy_packet(&opb, op, 1);
    oggpack_writeclear(&opb);
    return ok ? 0 : VORBIS_ERR_NOT_IMPLEMENTED;
}

double vorbis_granule_time(vorbis_dsp* v, int64_t granulepos) {
    // Only -1 means that the position is unknown. Other values are divided by the sample rate:
    // 96000 at 48000 Hz gives 2.0 seconds.
    if (granulepos == -1) return -1;
    const double rate = v->info->rate;
    // A negative position other than -1 counts as an unsigned 64-bit value.
    return static_cast<double>(static_cast<uint64_t>(granulepos)) / rate;
}

const char* vorbis_version_string(void) {
    // A string constant that stays valid for the whole program and must not be freed.
    return "Quendel Sonavel 1.3.3";
}

}  // extern "C"
