// Marker reader: parses the marker segments of a datastream into the decompression object,
// saves APPn/COM markers on request, and resynchronises at restart markers.
//
// Every handler reads through a local copy of the source cursor and gives it back to the
// source only when its segment is complete; when the source suspends, the handler returns 0
// and the next call parses the segment again from its start.
#include <cstring>

#include "jinternal.h"

namespace {

// Turns the marker segments of a JPEG stream into fields and tables of the decompression object.
// The loop in read_markers finds a marker, stores its code in unread_marker, runs the handler for
// it and clears the code again, until SOS, EOI or a suspension makes it return. A nonzero
// unread_marker therefore means a segment still waiting to be parsed, which is how a suspended
// call gets back to the same handler. APPn and COM markers go through replaceable function
// pointers, set by jpeg_save_markers and jpeg_set_marker_processor. During entropy decoding,
// read_restart_marker uses the same marker search and falls back on the source's resync routine
// when the number is not the expected one.
enum MarkerCode : int {
    M_SOF0 = 0xC0,
    M_SOF1 = 0xC1,
    M_SOF2 = 0xC2,
    M_SOF3 = 0xC3,
    M_DHT = 0xC4,
    M_SOF5 = 0xC5,
    M_SOF6 = 0xC6,
    M_SOF7 = 0xC7,
    M_JPG = 0xC8,
    M_SOF9 = 0xC9,
    M_SOF10 = 0xCA,
    M_SOF11 = 0xCB,
    M_DAC = 0xCC,
    M_SOF13 = 0xCD,
    M_SOF14 = 0xCE,
    M_SOF15 = 0xCF,
    M_RST0 = 0xD0,
    M_RST7 = 0xD7,
    M_SOI = 0xD8,
    M_EOI = 0xD9,
    M_SOS = 0xDA,
    M_DQT = 0xDB,
    M_DNL = 0xDC,
    M_DRI = 0xDD,
    M_APP0 = 0xE0,
    M_APP14 = 0xEE,
    M_APP15 = 0xEF,
    M_LSE = 0xF8,
    M_COM = 0xFE,
    M_TEM = 0x01,
};

// Must not be smaller than either header length below, or get_interesting_appn could not pass a
// complete header to the examine functions.
constexpr int kAppnExamined = 14;  // data bytes examined of APP0 / APP14 markers
constexpr int kApp0DataLen = 14;   // JFIF header
constexpr int kApp14DataLen = 12;  // Adobe header

// The public part comes first so that reader can cast back from it. The processors and limits are
// settings that survive a reset, while cur_marker and bytes_read are the resume state of
// save_marker.
struct MarkerReader {
    jpeg_marker_reader pub;
    jpeg_marker_parser_method process_com;
    // Indexed by marker code minus M_APP0, so entry 14 serves APP14; length_limit_appn uses the
    // same index.
    jpeg_marker_parser_method process_appn[16];
    uint32_t length_limit_com;
    uint32_t length_limit_appn[16];
    jpeg_saved_marker_ptr cur_marker;  // marker being saved, null between markers
    uint32_t bytes_read;               // bytes of it saved so far
};

MarkerReader* reader(j_decompress_ptr cinfo) {
    return reinterpret_cast<MarkerReader*>(cinfo->marker);
}

// Local copy of the source cursor.
struct Input {
    j_decompress_ptr cinfo;
    const unsigned char* next;
    size_t left;

    explicit Input(j_decompress_ptr c)
        : cinfo(c), next(c->src->next_input_byte), left(c->src->bytes_in_buffer) {}
    // Commits what was read: after this a suspension resumes from here, not from the start of the
    // segment.
    void sync() {
        cinfo->src->next_input_byte = next;
        cinfo->src->bytes_in_buffer = left;
    }
    // Refills an empty buffer and reloads the cursor from the source. On failure the source still
    // holds the position of the last sync, so the bytes read since then are seen again on the
    // retry.
    [[nodiscard]] bool avail() {
        if (left == 0) {
            if (!cinfo->src->fill_input_buffer(cinfo)) return false;
            next = cinfo->src->next_input_byte;
            left = cinfo->src->bytes_in_buffer;
        }
        return true;
    }
    [[nodiscard]] bool byte(int* v) {
        if (!avail()) return false;
        --left;
        *v = *next++;
        return true;
    }
    // Big-endian: 0x01 0x0A gives 266. If the second byte is not there yet, the first is not lost,
    // since just the local cursor has moved.
    [[nodiscard]] bool two_bytes(int32_t* v) {
        int hi, lo;
        if (!byte(&hi) || !byte(&lo)) return false;
        *v = (hi << 8) + lo;
        return true;
    }
};
// Error handlers of libjpeg clients commonly leave by longjmp, which must not jump over an object
// with a destructor that does work.
static_assert(std::is_trivially_destructible_v<Input>);

// ---- Individual segments.

bool get_soi(j_decompress_ptr cinfo) {
    jtrace(cinfo, 1, JTRC_SOI);
    if (cinfo->marker->saw_soi) jerr(cinfo, JERR_SOI_DUPLICATE);
    // Default conditioning for arithmetic coding (lower 0, upper 1, Kx 5), in force until get_dac
    // replaces single entries.
    for (int i = 0; i < NUM_ARITH_TBLS; ++i) {
        cinfo->arith_dc_lower[i] = 0;
        cinfo->arith_dc_upper[i] = 1;
        cinfo->arith_ac_kx[i] = 5;
    }
    cinfo->restart_interval = 0;
    cinfo->jpeg_color_space = JCS_UNKNOWN;
    cinfo->color_transform = JCT_NONE;
    cinfo->cosited_sampling = FALSE;
    cinfo->jfif_marker_seen = FALSE;
    cinfo->jfif_major_version = 1;
    cinfo->jfif_minor_version = 1;
    cinfo->density_unit = 0;
    cinfo->x_density = 1;
    cinfo->y_density = 1;
    cinfo->adobe_marker_seen = FALSE;
    cinfo->adobe_transform = 0;
    // From here on read_markers searches with next_marker, which tolerates garbage, instead of the
    // strict first_marker.
    cinfo->marker->saw_soi = TRUE;
    return true;
}

bool get_sof(j_decompress_ptr cinfo, bool is_baseline, bool is_prog, bool is_arith) {
    Input in(cinfo);
    // Set before the segment is known to be complete; a retry after suspension stores the same
    // values again.
    cinfo->is_baseline = is_baseline;
    cinfo->progressive_mode = is_prog;
    cinfo->arith_code = is_arith;

    int32_t length, height, width;
    int precision, comps;
    if (!in.two_bytes(&length) || !in.byte(&precision) || !in.two_bytes(&height) ||
        !in.two_bytes(&width) || !in.byte(&comps)) {
        return false;
    }
    // The 8 bytes are the length word, precision, height, width and component count. Three
    // components need length 17, which leaves 9 = 3 * 3 for the check below.
    length -= 8;
    jtrace(cinfo, 1, JTRC_SOF, cinfo->unread_marker, width, height, comps);

    if (cinfo->marker->saw_sof) jerr(cinfo, JERR_SOF_DUPLICATE);
    // A height of 0, which the JPEG standard allows when a DNL marker supplies it later, is
    // refused; read_markers merely skips DNL.
    if (height <= 0 || width <= 0 || comps <= 0) jerr(cinfo, JERR_EMPTY_IMAGE);
    if (length != comps * 3) jerr(cinfo, JERR_BAD_LENGTH);
    cinfo->data_precision = precision;
    cinfo->image_height = static_cast<uint32_t>(height);
    cinfo->image_width = static_cast<uint32_t>(width);
    cinfo->num_components = comps;

    // A retry after suspension finds the array from the first attempt and refills it.
    // reset_marker_reader sets the pointer to null, so the next image allocates its own.
    if (!cinfo->comp_info) {
        cinfo->comp_info = jalloc_small<jpeg_component_info>(cinfo, JPOOL_IMAGE, size_t(comps));
    }
    jpeg_component_info* comp = cinfo->comp_info;
    for (int ci = 0; ci < comps; ++ci, ++comp) {
        int id, samp, qtbl;
        if (!in.byte(&id)) return false;
        // A repeated identifier becomes one above the largest of the earlier components.
        int largest = -1;
        bool repeated = false;
        // Compares with the identifiers as already renamed, so the results stay distinct: 1, 1, 1
        // becomes 1, 2, 3. get_sos applies the same rule, which lets its lookups find these
        // components.
        for (int k = 0; k < ci; ++k) {
            if (cinfo->comp_info[k].component_id > largest)
                largest = cinfo->comp_info[k].component_id;
            repeated |= cinfo->comp_info[k].component_id == id;
        }
        if (repeated) id = largest + 1;
        comp->component_index = ci;
        comp->component_id = id;
        if (!in.byte(&samp) || !in.byte(&qtbl)) return false;
        // One byte holds both factors, horizontal in the high half: 0x21 gives 2 across and 1
        // down.
        comp->h_samp_factor = (samp >> 4) & 15;
        comp->v_samp_factor = samp & 15;
        comp->quant_tbl_no = qtbl;
        jtrace(cinfo, 1, JTRC_SOF_COMPONENT, comp->component_id, comp->h_samp_factor,
               comp->v_samp_factor, comp->quant_tbl_no);
    }
    // Set after the last read that can suspend. Any earlier, and the retry would fail as a
    // duplicate SOF.
    cinfo->marker->saw_sof = TRUE;
    in.sync();
    return true;
}

bool get_sos(j_decompress_ptr cinfo) {
    Input in(cinfo);
    // The component lookup below needs the comp_info array that get_sof fills.
    if (!cinfo->marker->saw_sof) jerr_str(cinfo, JERR_SOF_BEFORE, "SOS");

    int32_t length;
    int n;
    if (!in.two_bytes(&length) || !in.byte(&n)) return false;
    jtrace(cinfo, 1, JTRC_SOS, n);
    // Length word, count and three parameter bytes make 6, plus 2 per component: 12 for three. The
    // limit on n also bounds ids below. Zero components are accepted in progressive mode, where
    // consume_markers treats them as a pseudo scan.
    if (length != n * 2 + 6 || n > MAX_COMPS_IN_SCAN || (n == 0 && !cinfo->progressive_mode)) {
        jerr(cinfo, JERR_BAD_LENGTH);
    }
    cinfo->comps_in_scan = n;

    int ids[MAX_COMPS_IN_SCAN];
    for (int i = 0; i < n; ++i) {
        int id, c;
        if (!in.byte(&id) || !in.byte(&c)) return false;
        // A repeated identifier becomes one above the largest of the scan's earlier ones.
        int largest = -1;
        bool repeated = false;
        for (int k = 0; k < i; ++k) {
            // Works on the renamed values, as in get_sof, so a scan listing 1, 1, 1 looks up 1, 2,
            // 3.
            if (ids[k] > largest) largest = ids[k];
            repeated |= ids[k] == id;
        }
        if (repeated) id = largest + 1;
        ids[i] = id;
        jpeg_component_info* comp = nullptr;
        for (int ci = 0; ci < cinfo->num_components; ++ci) {
            if (cinfo->comp_info[ci].component_id == id) {
                comp = &cinfo->comp_info[ci];
                break;
            }
        }
        if (!comp) jerr(cinfo, JERR_BAD_COMPONENT_ID, id);
        cinfo->cur_comp_info[i] = comp;
        // The high half selects the DC table and the low half the AC table: 0x10 means DC table 1
        // with AC table 0.
        comp->dc_tbl_no = (c >> 4) & 15;
        comp->ac_tbl_no = c & 15;
        jtrace(cinfo, 1, JTRC_SOS_COMPONENT, id, comp->dc_tbl_no, comp->ac_tbl_no);
    }

    int ss, se, a;
    if (!in.byte(&ss) || !in.byte(&se) || !in.byte(&a)) return false;
    cinfo->Ss = ss;
    // In the first scan this value may also decide the block size, see choose_block_size.
    cinfo->Se = se;
    cinfo->Ah = (a >> 4) & 15;
    cinfo->Al = a & 15;
    jtrace(cinfo, 1, JTRC_SOS_PARAMS, cinfo->Ss, cinfo->Se, cinfo->Ah, cinfo->Al);

    // Restart numbering begins again at RST0 in every scan.
    cinfo->marker->next_restart_num = 0;
    // Counted after the last possible suspension, or a retry would count the scan twice. Pseudo
    // scans carry no data and are left out.
    if (n > 0) cinfo->input_scan_number++;
    in.sync();
    return true;
}

bool get_dac(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length;
    if (!in.two_bytes(&length)) return false;
    length -= 2;
    // Entries are pairs of bytes, so an odd payload drives length below zero: 3 goes to 1 and then
    // to -1, which the check after the loop rejects.
    while (length > 0) {
        int index, val;
        if (!in.byte(&index) || !in.byte(&val)) return false;
        length -= 2;
        jtrace(cinfo, 1, JTRC_DAC, index, val);
        if (index < 0 || index >= 2 * NUM_ARITH_TBLS) jerr(cinfo, JERR_DAC_INDEX, index);
        // The lower half of the index range addresses DC tables and the upper half AC tables, so
        // NUM_ARITH_TBLS + 1 is AC table 1.
        if (index >= NUM_ARITH_TBLS) {
            cinfo->arith_ac_kx[index - NUM_ARITH_TBLS] = static_cast<uint8_t>(val);
        } else {
            // For DC the byte packs two bounds: 0x52 gives lower 2 and upper 5. The reverse, 0x25,
            // has lower above upper and is an error.
            cinfo->arith_dc_lower[index] = static_cast<uint8_t>(val & 0x0F);
            cinfo->arith_dc_upper[index] = static_cast<uint8_t>(val >> 4);
            if (cinfo->arith_dc_lower[index] > cinfo->arith_dc_upper[index]) {
                jerr(cinfo, JERR_DAC_VALUE, val);
            }
        }
    }
    if (length != 0) jerr(cinfo, JERR_BAD_LENGTH);
    in.sync();
    return true;
}

bool get_dht(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length;
    if (!in.two_bytes(&length)) return false;
    length -= 2;
    // A table takes at least 17 bytes, its index and 16 counts. A rest of 1 to 16 bytes cannot
    // hold one and fails the length check after the loop.
    while (length > 16) {
        int index;
        if (!in.byte(&index)) return false;
        jtrace(cinfo, 1, JTRC_DHT, index);
        uint8_t bits[17];
        // No code has length 0; the entry is set because the whole array is copied below.
        bits[0] = 0;
        int count = 0;
        for (int i = 1; i <= 16; ++i) {
            int v;
            if (!in.byte(&v)) return false;
            bits[i] = static_cast<uint8_t>(v);
            count += v;
        }
        length -= 1 + 16;
        jtrace(cinfo, 2, JTRC_HUFFBITS, bits[1], bits[2], bits[3], bits[4], bits[5], bits[6],
               bits[7], bits[8]);
        jtrace(cinfo, 2, JTRC_HUFFBITS, bits[9], bits[10], bits[11], bits[12], bits[13], bits[14],
               bits[15], bits[16]);
        // The first test keeps the symbols inside huffval, the second keeps them inside this
        // segment. With length 31 and 12 symbols, 31 - 2 - 17 leaves exactly 12.
        if (count > 256 || count > length) jerr(cinfo, JERR_BAD_HUFF_TABLE);
        uint8_t huffval[256];
        // Clears the tail past count, since all 256 entries are copied into the table.
        std::memset(huffval, 0, sizeof huffval);
        for (int i = 0; i < count; ++i) {
            int v;
            if (!in.byte(&v)) return false;
            huffval[i] = static_cast<uint8_t>(v);
        }
        length -= count;

        jpeg_huff_table** slot;
        // Bit 0x10 marks an AC table: 0x11 is AC table 1 and 0x01 is DC table 1. Other high bits
        // remain in index and make the range check fail.
        if (index & 0x10) {
            index -= 0x10;
            if (index < 0 || index >= NUM_HUFF_TBLS) jerr(cinfo, JERR_DHT_INDEX, index);
            slot = &cinfo->ac_huff_tbl_ptrs[index];
        } else {
            if (index < 0 || index >= NUM_HUFF_TBLS) jerr(cinfo, JERR_DHT_INDEX, index);
            slot = &cinfo->dc_huff_tbl_ptrs[index];
        }
        // Allocated at first use and overwritten in place by later definitions. If a later table
        // of the segment suspends, the retry stores the earlier ones again with equal contents.
        if (!*slot) *slot = jpeg_alloc_huff_table(as_common(cinfo));
        std::memcpy((*slot)->bits, bits, sizeof bits);
        std::memcpy((*slot)->huffval, huffval, sizeof huffval);
    }
    if (length != 0) jerr(cinfo, JERR_BAD_LENGTH);
    in.sync();
    return true;
}

bool get_dqt(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length;
    if (!in.two_bytes(&length)) return false;
    length -= 2;
    while (length > 0) {
        int n;
        if (!in.byte(&n)) return false;
        --length;
        // The high half chooses the entry size, 0 for one byte and otherwise two; the low half is
        // the table number.
        const int prec = n >> 4;
        n &= 0x0F;
        jtrace(cinfo, 1, JTRC_DQT, n, prec);
        if (n >= NUM_QUANT_TBLS) jerr(cinfo, JERR_DQT_INDEX, n);
        if (!cinfo->quant_tbl_ptrs[n])
            cinfo->quant_tbl_ptrs[n] = jpeg_alloc_quant_table(as_common(cinfo));
        // A redefinition changes this shared table in place, which is why latch_quant_tables takes
        // a copy per component.
        jpeg_quant_table* tbl = cinfo->quant_tbl_ptrs[n];

        int32_t count;
        const int32_t full = prec ? DCTSIZE2 * 2 : DCTSIZE2;
        // Fewer bytes are left than a full table needs, so the entry takes all that remains and
        // counts as the last one of the segment.
        if (length < full) {
            // A shortened table (block sizes below 8): the rest stays at 1.
            for (int i = 0; i < DCTSIZE2; ++i) tbl->quantval[i] = 1;
            // 16 bytes left at one byte each give count 16, as do 32 bytes at two each; both then
            // select the 4x4 order below.
            count = prec ? length >> 1 : length;
        } else {
            count = DCTSIZE2;
        }
        const int* order;
        // The count implies the block size, and with it the zigzag order in which the values were
        // written. A full table of 64 values uses the default 8x8 order.
        switch (count) {
            case 2 * 2:
                order = jpeg_natural_order2;
                break;
            case 3 * 3:
                order = jpeg_natural_order3;
                break;
            case 4 * 4:
                order = jpeg_natural_order4;
                break;
            case 5 * 5:
                order = jpeg_natural_order5;
                break;
            case 6 * 6:
                order = jpeg_natural_order6;
                break;
            case 7 * 7:
                order = jpeg_natural_order7;
                break;
            default:
                order = jpeg_natural_order;
                break;
        }
        for (int i = 0; i < count; ++i) {
            int32_t v;
            if (prec) {
                if (!in.two_bytes(&v)) return false;
            } else {
                int b;
                if (!in.byte(&b)) return false;
                v = b;
            }
            // Values arrive in zigzag order and are stored at their natural row and column
            // position.
            tbl->quantval[order[i]] = static_cast<uint16_t>(v);
        }
        if (cinfo->err->trace_level >= 2) {
            for (int i = 0; i < DCTSIZE2; i += 8) {
                const uint16_t* q = tbl->quantval + i;
                jtrace(cinfo, 2, JTRC_QUANTVALS, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
            }
        }
        length -= prec ? count * 2 : count;
    }
    if (length != 0) jerr(cinfo, JERR_BAD_LENGTH);
    in.sync();
    return true;
}

bool get_dri(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length, tmp;
    if (!in.two_bytes(&length)) return false;
    // The segment is fixed in size: the length word itself and one 16-bit interval, where 0
    // switches restarts off.
    if (length != 4) jerr(cinfo, JERR_BAD_LENGTH);
    if (!in.two_bytes(&tmp)) return false;
    jtrace(cinfo, 1, JTRC_DRI, tmp);
    cinfo->restart_interval = static_cast<uint32_t>(tmp);
    in.sync();
    return true;
}

// LSE marker declaring the subtract-green inverse colour transform.
bool get_lse(j_decompress_ptr cinfo) {
    Input in(cinfo);
    if (!cinfo->marker->saw_sof) jerr_str(cinfo, JERR_SOF_BEFORE, "LSE");
    // The expected fields below read the identifiers of components 0 to 2.
    if (cinfo->num_components < 3) jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    int32_t length;
    int c;
    if (!in.two_bytes(&length)) return false;
    // The length word (2), the ID (1) and the 21 bytes of the fields listed below.
    if (length != 24) jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    if (!in.byte(&c)) return false;
    if (c != 0x0D) jerr(cinfo, JERR_UNKNOWN_MARKER, cinfo->unread_marker);  // ID
    // MAXTRANS, Nt, the component identifiers 2, 1, 3, then the three transform rows.
    struct Field {
        int bytes;
        int value;
    };
    const Field expect[] = {
        {2, 0xFF},
        {1, 3},
        {1, cinfo->comp_info[1].component_id},
        {1, cinfo->comp_info[0].component_id},
        {1, cinfo->comp_info[2].component_id},
        {1, 0x80},
        {2, 0},
        {2, 0},
        {1, 0},
        {2, 1},
        {2, 0},
        {1, 0},
        {2, 1},
        {2, 0},
    };
    // Each field has to match exactly, because this one transform is the one the decoder
    // implements; any other value ends in an error.
    for (const Field& f : expect) {
        int32_t v;
        if (f.bytes == 2) {
            if (!in.two_bytes(&v)) return false;
        } else {
            int b;
            if (!in.byte(&b)) return false;
            v = b;
        }
        if (v != f.value) jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    }
    // Reached after all fields matched, so a partly read segment leaves the transform unset.
    cinfo->color_transform = JCT_SUBTRACT_GREEN;
    in.sync();
    return true;
}

// ---- APP0 / APP14 examination.

void examine_app0(j_decompress_ptr cinfo, const unsigned char* data, uint32_t datalen,
                  int32_t remaining) {
    // Length of the whole segment without its length word; data holds just the first datalen bytes
    // of it.
    const int32_t totallen = static_cast<int32_t>(datalen) + remaining;
    // Five bytes are compared so that the zero ending the identifier is checked too. Testing
    // datalen first also covers the null data that save_marker passes with a length of 0.
    if (datalen >= kApp0DataLen && std::memcmp(data, "JFIF", 5) == 0) {
        cinfo->jfif_marker_seen = TRUE;
        cinfo->jfif_major_version = data[5];
        cinfo->jfif_minor_version = data[6];
        cinfo->density_unit = data[7];
        cinfo->x_density = static_cast<uint16_t>((data[8] << 8) + data[9]);
        cinfo->y_density = static_cast<uint16_t>((data[10] << 8) + data[11]);
        // Another major version gives a warning, and the fields read are used all the same.
        if (cinfo->jfif_major_version != 1) {
            jwarn(cinfo, JWRN_JFIF_MAJOR, cinfo->jfif_major_version, cinfo->jfif_minor_version);
        }
        jtrace(cinfo, 1, JTRC_JFIF, cinfo->jfif_major_version, cinfo->jfif_minor_version,
               cinfo->x_density, cinfo->y_density, cinfo->density_unit);
        if (data[12] | data[13]) jtrace(cinfo, 1, JTRC_JFIF_THUMBNAIL, data[12], data[13]);
        // What follows the 14-byte header should be an RGB thumbnail of 3 bytes per pixel: 2 by 2
        // pixels need 12, a total of 26. A mismatch is traced and decoding goes on.
        const int32_t thumb = totallen - kApp0DataLen;
        if (thumb != int32_t{data[12]} * data[13] * 3) {
            jtrace(cinfo, 1, JTRC_JFIF_BADTHUMBNAILSIZE, thumb);
        }
    } else if (datalen >= 6 && std::memcmp(data, "JFXX", 5) == 0) {
        switch (data[5]) {
            case 0x10:
                jtrace(cinfo, 1, JTRC_THUMB_JPEG, totallen);
                break;
            case 0x11:
                jtrace(cinfo, 1, JTRC_THUMB_PALETTE, totallen);
                break;
            case 0x13:
                jtrace(cinfo, 1, JTRC_THUMB_RGB, totallen);
                break;
            default:
                jtrace(cinfo, 1, JTRC_JFIF_EXTENSION, data[5], totallen);
                break;
        }
    } else {
        jtrace(cinfo, 1, JTRC_APP0, totallen);
    }
}

void examine_app14(j_decompress_ptr cinfo, const unsigned char* data, uint32_t datalen,
                   int32_t remaining) {
    // The identifier has no terminating zero here, so the version starts right after its five
    // letters. Of the fields read, the transform byte alone is kept; the others go to the trace.
    if (datalen >= kApp14DataLen && std::memcmp(data, "Adobe", 5) == 0) {
        const int version = (data[5] << 8) + data[6];
        const int flags0 = (data[7] << 8) + data[8];
        const int flags1 = (data[9] << 8) + data[10];
        const int transform = data[11];
        jtrace(cinfo, 1, JTRC_ADOBE, version, flags0, flags1, transform);
        cinfo->adobe_marker_seen = TRUE;
        cinfo->adobe_transform = static_cast<uint8_t>(transform);
    } else {
        jtrace(cinfo, 1, JTRC_APP14, static_cast<int32_t>(datalen) + remaining);
    }
}

boolean get_interesting_appn(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length;
    if (!in.two_bytes(&length)) return FALSE;
    length -= 2;
    // Bounds the read by the local buffer and turns a negative length, from a length word below 2,
    // into no data at all.
    const int32_t numtoread = length >= kAppnExamined ? kAppnExamined : (length > 0 ? length : 0);
    unsigned char b[kAppnExamined];
    for (int32_t i = 0; i < numtoread; ++i) {
        int v;
        if (!in.byte(&v)) return FALSE;
        b[i] = static_cast<unsigned char>(v);
    }
    length -= numtoread;
    switch (cinfo->unread_marker) {
        case M_APP0:
            examine_app0(cinfo, b, static_cast<uint32_t>(numtoread), length);
            break;
        case M_APP14:
            examine_app14(cinfo, b, static_cast<uint32_t>(numtoread), length);
            break;
        default:
            jerr(cinfo, JERR_UNKNOWN_MARKER, cinfo->unread_marker);
    }
    // skip_input_data works on the source's own cursor, so the local position has to be given back
    // first.
    in.sync();
    if (length > 0) cinfo->src->skip_input_data(cinfo, length);
    return TRUE;
}

// Default processor for COM and for APPn markers other than APP0 and APP14, also used for DNL. A
// length word below 2 skips nothing beyond the word itself.
boolean skip_variable(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int32_t length;
    if (!in.two_bytes(&length)) return FALSE;
    length -= 2;
    jtrace(cinfo, 1, JTRC_MISC_MARKER, cinfo->unread_marker, length);
    in.sync();
    if (length > 0) cinfo->src->skip_input_data(cinfo, length);
    return TRUE;
}

// Unlike the other handlers, this one keeps its progress across suspensions in cur_marker and
// bytes_read, so a large marker need not fit into the source buffer at once.
boolean save_marker(j_decompress_ptr cinfo) {
    MarkerReader* marker = reader(cinfo);
    Input in(cinfo);
    // Non-null when an earlier call suspended among the data bytes; the length word is then
    // already consumed and must not be read again.
    jpeg_saved_marker_ptr cur = marker->cur_marker;
    uint32_t bytes_read, data_length;
    int32_t remaining;
    unsigned char* data;

    if (!cur) {
        int32_t length;
        if (!in.two_bytes(&length)) return FALSE;
        length -= 2;
        if (length >= 0) {
            uint32_t limit = cinfo->unread_marker == M_COM
                                 ? marker->length_limit_com
                                 : marker->length_limit_appn[cinfo->unread_marker - M_APP0];
            // Saves the smaller of limit and actual length: 100 bytes with a limit of 14 store 14,
            // and the other 86 are skipped at the end.
            if (static_cast<uint32_t>(length) < limit) limit = static_cast<uint32_t>(length);
            // Header and data share one block, the data starting right behind the header, so both
            // are released together with the image pool.
            cur = static_cast<jpeg_saved_marker_ptr>(cinfo->mem->alloc_large(
                as_common(cinfo), JPOOL_IMAGE, sizeof(jpeg_saved_marker) + limit));
            cur->next = nullptr;
            cur->marker_code = static_cast<uint8_t>(cinfo->unread_marker);
            cur->stored_length = static_cast<uint32_t>(length);
            cur->data_length = limit;
            cur->data = reinterpret_cast<unsigned char*>(cur + 1);
            marker->cur_marker = cur;
            marker->bytes_read = 0;
            // The length word is consumed: a suspension resumes with the data bytes.
            in.sync();
        } else {
            // A bogus length: nothing to save and nothing to skip.
            in.sync();
        }
    }
    if (cur) {
        bytes_read = marker->bytes_read;
        data_length = cur->data_length;
        data = cur->data + bytes_read;
        while (bytes_read < data_length) {
            // Position and count are committed together before avail can suspend. If one were
            // stored without the other, the resumed call would repeat or lose bytes.
            in.sync();
            marker->bytes_read = bytes_read;
            if (!in.avail()) return FALSE;
            size_t n = data_length - bytes_read;
            // Copies whatever the buffer has, so a marker may be gathered from several refills.
            if (n > in.left) n = in.left;
            std::memcpy(data, in.next, n);
            data += n;
            in.next += n;
            in.left -= n;
            bytes_read += static_cast<uint32_t>(n);
        }
        // Done: append to the list in file order.
        if (!cinfo->marker_list) {
            cinfo->marker_list = cur;
        } else {
            jpeg_saved_marker_ptr prev = cinfo->marker_list;
            while (prev->next) prev = prev->next;
            prev->next = cur;
        }
        data = cur->data;
        remaining = static_cast<int32_t>(cur->stored_length - data_length);
    } else {
        // Null goes with a length of 0, and the examine functions test the length before they look
        // at the data.
        data = nullptr;
        data_length = 0;
        remaining = 0;
    }
    // The marker is finished, so the next call starts with a length word again.
    marker->cur_marker = nullptr;

    switch (cinfo->unread_marker) {
        case M_APP0:
            examine_app0(cinfo, data, data_length, remaining);
            break;
        case M_APP14:
            examine_app14(cinfo, data, data_length, remaining);
            break;
        default:
            jtrace(cinfo, 1, JTRC_MISC_MARKER, cinfo->unread_marker,
                   static_cast<int32_t>(data_length) + remaining);
            break;
    }
    in.sync();
    if (remaining > 0) cinfo->src->skip_input_data(cinfo, remaining);
    return TRUE;
}

// ---- Finding markers.

// Finds the next marker, counting (and giving back at once) every byte skipped on the way.
bool next_marker(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int c;
    for (;;) {
        if (!in.byte(&c)) return false;
        // Syncing per skipped byte lets the source drop garbage at once, and the count in
        // discarded_bytes survives a suspension.
        while (c != 0xFF) {
            cinfo->marker->discarded_bytes++;
            in.sync();
            if (!in.byte(&c)) return false;
        }
        // Repeated 0xFF bytes before a code are legal padding and are not counted as discarded.
        // The leading 0xFF is not yet synced, so a retry starts from it.
        do {
            if (!in.byte(&c)) return false;
        } while (c == 0xFF);
        if (c != 0) break;
        // A stuffed zero: entropy data, skipped as garbage.
        cinfo->marker->discarded_bytes += 2;
        // Both bytes of the 0xFF 0x00 pair are given back, then the search goes on.
        in.sync();
    }
    // One warning covers the whole gap, even if it was skipped over several calls.
    if (cinfo->marker->discarded_bytes != 0) {
        jwarn(cinfo, JWRN_EXTRANEOUS_DATA, cinfo->marker->discarded_bytes, c);
        cinfo->marker->discarded_bytes = 0;
    }
    cinfo->unread_marker = c;
    in.sync();
    return true;
}

// The datastream must begin with SOI.
bool first_marker(j_decompress_ptr cinfo) {
    Input in(cinfo);
    int c, c2;
    if (!in.byte(&c) || !in.byte(&c2)) return false;
    // No search here: anything but SOI in the first two bytes is refused, so input that is not a
    // JPEG fails early.
    if (c != 0xFF || c2 != M_SOI) jerr(cinfo, JERR_NO_SOI, c, c2);
    cinfo->unread_marker = c2;
    in.sync();
    return true;
}

int read_markers(j_decompress_ptr cinfo) {
    MarkerReader* marker = reader(cinfo);
    for (;;) {
        // A nonzero code is left from a call that suspended inside a handler; searching again
        // would lose that segment.
        if (cinfo->unread_marker == 0) {
            if (!marker->pub.saw_soi) {
                if (!first_marker(cinfo)) return JPEG_SUSPENDED;
            } else {
                if (!next_marker(cinfo)) return JPEG_SUSPENDED;
            }
        }
        const int code = cinfo->unread_marker;
        switch (code) {
            case M_SOI:
                if (!get_soi(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_SOF0:
            case M_SOF1:
                if (!get_sof(cinfo, code == M_SOF0, false, false)) return JPEG_SUSPENDED;
                break;
            case M_SOF2:
                if (!get_sof(cinfo, false, true, false)) return JPEG_SUSPENDED;
                break;
            case M_SOF9:
                if (!get_sof(cinfo, false, false, true)) return JPEG_SUSPENDED;
                break;
            case M_SOF10:
                if (!get_sof(cinfo, false, true, true)) return JPEG_SUSPENDED;
                break;
            case M_SOF3:
            case M_SOF5:
            case M_SOF6:
            case M_SOF7:
            case M_JPG:
            case M_SOF11:
            case M_SOF13:
            case M_SOF14:
            case M_SOF15:
                // Relies on jerr not returning; otherwise control would run on into the SOS case.
                jerr(cinfo, JERR_SOF_UNSUPPORTED, code);
            case M_SOS:
                if (!get_sos(cinfo)) return JPEG_SUSPENDED;
                // Cleared by hand because the return bypasses the reset at the end of the loop.
                // Left set, it would make the next call parse the same SOS again.
                cinfo->unread_marker = 0;
                return JPEG_REACHED_SOS;
            case M_EOI:
                jtrace(cinfo, 1, JTRC_EOI);
                cinfo->unread_marker = 0;
                return JPEG_REACHED_EOI;
            case M_DAC:
                if (!get_dac(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_DHT:
                if (!get_dht(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_DQT:
                if (!get_dqt(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_DRI:
                if (!get_dri(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_LSE:
                if (!get_lse(cinfo)) return JPEG_SUSPENDED;
                break;
            case M_COM:
                if (!marker->process_com(cinfo)) return JPEG_SUSPENDED;
                break;
            // These markers have no length word, so there is nothing to skip; met between
            // segments, they are traced and dropped.
            case M_RST0:
            case M_RST0 + 1:
            case M_RST0 + 2:
            case M_RST0 + 3:
            case M_RST0 + 4:
            case M_RST0 + 5:
            case M_RST0 + 6:
            case M_RST7:
            case M_TEM:
                jtrace(cinfo, 1, JTRC_PARMLESS_MARKER, code);
                break;
            case M_DNL:
                if (!skip_variable(cinfo)) return JPEG_SUSPENDED;
                break;
            default:
                if (code >= M_APP0 && code <= M_APP15) {
                    if (!marker->process_appn[code - M_APP0](cinfo)) return JPEG_SUSPENDED;
                    break;
                }
                jerr(cinfo, JERR_UNKNOWN_MARKER, code);
        }
        cinfo->unread_marker = 0;
    }
}

boolean read_restart_marker(j_decompress_ptr cinfo) {
    // Entropy decoding may already have run into a marker and left it in unread_marker; a search
    // takes place only if it has not.
    if (cinfo->unread_marker == 0 && !next_marker(cinfo)) return FALSE;
    if (cinfo->unread_marker == M_RST0 + cinfo->marker->next_restart_num) {
        jtrace(cinfo, 3, JTRC_RST, cinfo->marker->next_restart_num);
        cinfo->unread_marker = 0;
    } else if (!cinfo->src->resync_to_restart(cinfo, cinfo->marker->next_restart_num)) {
        return FALSE;
    }
    // Numbers run from 0 to 7 and wrap, so 7 is followed by 0. A FALSE return above leaves the
    // number as it was, and the retry expects the same marker.
    cinfo->marker->next_restart_num = (cinfo->marker->next_restart_num + 1) & 7;
    return TRUE;
}

// Clears the per-image state but not the processors and length limits, so the application's
// choices hold for the next image.
void reset_marker_reader(j_decompress_ptr cinfo) {
    MarkerReader* marker = reader(cinfo);
    cinfo->comp_info = nullptr;
    cinfo->input_scan_number = 0;
    cinfo->unread_marker = 0;
    marker->pub.saw_soi = FALSE;
    marker->pub.saw_sof = FALSE;
    marker->pub.discarded_bytes = 0;
    // Drops a marker that was only partly saved when the previous image ended.
    marker->cur_marker = nullptr;
}

}  // namespace

void jinit_marker_reader(j_decompress_ptr cinfo) noexcept {
    auto* marker = jalloc_small<MarkerReader>(cinfo, JPOOL_PERMANENT);
    cinfo->marker = &marker->pub;
    marker->pub.reset_marker_reader = reset_marker_reader;
    marker->pub.read_markers = read_markers;
    marker->pub.read_restart_marker = read_restart_marker;
    marker->pub.next_restart_num = 0;
    marker->process_com = skip_variable;
    marker->length_limit_com = 0;
    for (int i = 0; i < 16; ++i) {
        marker->process_appn[i] = skip_variable;
        marker->length_limit_appn[i] = 0;
    }
    // APP0 and APP14 are examined by default because their JFIF and Adobe fields are recorded in
    // cinfo.
    marker->process_appn[0] = get_interesting_appn;
    marker->process_appn[14] = get_interesting_appn;
    // Comes after cinfo->marker is set, since the reset reaches the reader through that pointer.
    reset_marker_reader(cinfo);
}

extern "C" {

DECTAVAL_EXPORT boolean jpeg_resync_to_restart(j_decompress_ptr cinfo, int desired) {
    // Distances are taken modulo 8. With desired 3, RST4 and RST5 count as ahead, RST1 and RST2 as
    // behind, and RST3, RST6, RST7 and RST0 are taken as they are.
    int marker = cinfo->unread_marker;
    jwarn(cinfo, JWRN_MUST_RESYNC, marker, desired);
    for (;;) {
        int action;
        if (marker < M_SOF0) {
            action = 2;  // not a valid marker: look further
        } else if (marker < M_RST0 || marker > M_RST7) {
            action = 3;  // a marker that ends the scan: leave it
        } else if (marker == M_RST0 + ((desired + 1) & 7) ||
                   marker == M_RST0 + ((desired + 2) & 7)) {
            // The marker stays in unread_marker. With 3 expected and RST4 found, the caller goes
            // on to expect 4, and its next call matches without reading further.
            action = 3;  // one or two ahead: the data in between is lost
        } else if (marker == M_RST0 + ((desired - 1) & 7) ||
                   marker == M_RST0 + ((desired - 2) & 7)) {
            action = 2;  // one or two behind: skip ahead to the next
        } else {
            action = 1;  // the expected one, or too far off to judge: take it
        }
        jtrace(cinfo, 4, JTRC_RECOVERY_ACTION, marker, action);
        switch (action) {
            case 1:
                cinfo->unread_marker = 0;
                return TRUE;
            case 2:
                // On suspension unread_marker still holds the rejected marker, so the retry comes
                // to the same decision and continues the search.
                if (!next_marker(cinfo)) return FALSE;
                marker = cinfo->unread_marker;
                break;
            default:
                return TRUE;
        }
    }
}

DECTAVAL_EXPORT void jpeg_save_markers(j_decompress_ptr cinfo, int marker_code,
                                       unsigned int length_limit) {
    MarkerReader* marker = reader(cinfo);
    // The saved header and its data are allocated as one block, so the header's size is taken off
    // the largest chunk before the limit is capped.
    const long maxlength =
        cinfo->mem->max_alloc_chunk - static_cast<long>(sizeof(jpeg_saved_marker));
    if (static_cast<long>(length_limit) > maxlength)
        length_limit = static_cast<unsigned int>(maxlength);

    jpeg_marker_parser_method processor;
    // A limit of 0 turns saving off and restores the default processor for that marker.
    if (length_limit) {
        processor = save_marker;
        // save_marker passes its saved bytes on to the examine functions, which need a complete
        // header. A limit of 5 for APP0 is therefore raised to 14.
        if (marker_code == M_APP0 && length_limit < kApp0DataLen) length_limit = kApp0DataLen;
        if (marker_code == M_APP14 && length_limit < kApp14DataLen) length_limit = kApp14DataLen;
    } else {
        processor = skip_variable;
        if (marker_code == M_APP0 || marker_code == M_APP14) processor = get_interesting_appn;
    }
    if (marker_code == M_COM) {
        marker->process_com = processor;
        marker->length_limit_com = length_limit;
    } else if (marker_code >= M_APP0 && marker_code <= M_APP15) {
        marker->process_appn[marker_code - M_APP0] = processor;
        marker->length_limit_appn[marker_code - M_APP0] = length_limit;
    } else {
        jerr(cinfo, JERR_UNKNOWN_MARKER, marker_code);
    }
}

// The routine takes the place of skipping, examining or saving; the stored length limits stay as
// they were. If it returns FALSE, read_markers reports a suspension and calls it again for the
// same marker on the next attempt.
DECTAVAL_EXPORT void jpeg_set_marker_processor(j_decompress_ptr cinfo, int marker_code,
                                               jpeg_marker_parser_method routine) {
    MarkerReader* marker = reader(cinfo);
    if (marker_code == M_COM) {
        marker->process_com = routine;
    } else if (marker_code >= M_APP0 && marker_code <= M_APP15) {
        marker->process_appn[marker_code - M_APP0] = routine;
    } else {
        jerr(cinfo, JERR_UNKNOWN_MARKER, marker_code);
    }
}

}  // extern "C"
