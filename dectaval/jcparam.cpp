// Compression parameters: defaults, colour spaces and their component layouts, quantization
// tables scaled by quality, the standard Huffman tables and the built-in progressive script.
#include <iterator>

#include "jinternal.h"

namespace {

// ITU T.81 Annex K, Tables K.1 and K.2, natural order (quality 50).
const unsigned int kStdLuminanceQuantTbl[DCTSIZE2] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const unsigned int kStdChrominanceQuantTbl[DCTSIZE2] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// Tables K.3 to K.6: a zero, the number of codes of each length 1..16, then the symbols.
const uint8_t kBitsDcLuminance[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kValDcLuminance[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The counts add up to 3 + 9 = 12, the length of kValDcChrominance. add_huff_table finds the
// number of symbols from these counts alone, so a change to one array needs the matching change in
// the other.
const uint8_t kBitsDcChrominance[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kValDcChrominance[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Lengths 2 to 12 hold 36 codes, length 15 holds 1 and length 16 holds 0x7d = 125, which makes 162
// symbols to copy from kValAcLuminance.
const uint8_t kBitsAcLuminance[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kValAcLuminance[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// This also comes to 162 symbols, with 0x77 = 119 of them at length 16.
const uint8_t kBitsAcChrominance[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kValAcChrominance[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// Guards the parameter calls: they may change tables and layouts only while no image is under way,
// the state that jpeg_abort restores. The error carries the state that was found.
void check_idle(j_compress_ptr cinfo) {
    if (cinfo->global_state != STATE_COMPRESS_START) {
        jerr(cinfo, JERR_BAD_STATE, cinfo->global_state);
    }
}

void add_huff_table(j_compress_ptr cinfo, jpeg_huff_table** htblptr, const uint8_t* bits,
                    const uint8_t* val) {
    // A table already in the slot is overwritten in place, so pointers to it stay valid but see
    // the new contents. An empty slot gets one from the permanent pool, which jpeg_abort leaves
    // alone.
    if (!*htblptr) *htblptr = jpeg_alloc_huff_table(as_common(cinfo));
    jpeg_huff_table* htbl = *htblptr;
    for (int i = 0; i < 17; ++i) htbl->bits[i] = bits[i];
    // The symbol count is the sum over lengths 1 to 16; bits[0] is copied above but not counted.
    // For the luminance DC table that is 1 + 5 + 6 = 12.
    int nsymbols = 0;
    for (int len = 1; len <= 16; ++len) nsymbols += bits[len];
    // The count bounds both the read from val and the write to huffval, so it has to be checked
    // before the copy. Symbols are bytes, so a table has at most 256 different ones.
    if (nsymbols < 1 || nsymbols > 256) jerr(cinfo, JERR_BAD_HUFF_TABLE);
    for (int i = 0; i < nsymbols; ++i) htbl->huffval[i] = val[i];
    // A refilled table counts as unsent again, even if its earlier contents had already been
    // written out.
    htbl->sent_table = FALSE;
}

// Slot 0 gets the luminance pair and slot 1 the chrominance pair, which is what the table numbers
// given to set_comp refer to. Tables that a caller had placed in these slots are overwritten.
void std_huff_tables(j_compress_ptr cinfo) {
    add_huff_table(cinfo, &cinfo->dc_huff_tbl_ptrs[0], kBitsDcLuminance, kValDcLuminance);
    add_huff_table(cinfo, &cinfo->ac_huff_tbl_ptrs[0], kBitsAcLuminance, kValAcLuminance);
    add_huff_table(cinfo, &cinfo->dc_huff_tbl_ptrs[1], kBitsDcChrominance, kValDcChrominance);
    add_huff_table(cinfo, &cinfo->ac_huff_tbl_ptrs[1], kBitsAcChrominance, kValAcChrominance);
}

// Room for MAX_COMPONENTS is taken once, whatever the current layout, so a later switch from one
// component to four needs no new array. The permanent pool keeps it from image to image.
void alloc_comp_info(j_compress_ptr cinfo) {
    if (!cinfo->comp_info) {
        cinfo->comp_info =
            jalloc_small<jpeg_component_info>(cinfo, JPOOL_PERMANENT, MAX_COMPONENTS);
    }
}

// Does no bounds check: index must be below MAX_COMPONENTS and alloc_comp_info must have run.
// Fields not named here keep their old values.
void set_comp(j_compress_ptr cinfo, int index, int id, int hsamp, int vsamp, int quant, int dctbl,
              int actbl) {
    jpeg_component_info* comp = &cinfo->comp_info[index];
    comp->component_id = id;
    comp->h_samp_factor = hsamp;
    comp->v_samp_factor = vsamp;
    comp->quant_tbl_no = quant;
    comp->dc_tbl_no = dctbl;
    comp->ac_tbl_no = actbl;
}

// Script entry helpers.
jpeg_scan_entry* fill_a_scan(jpeg_scan_entry* scan, int ci, int Ss, int Se, int Ah, int Al) {
    // Writes one scan of a single component and returns the next free slot. The fill functions are
    // chained through that return value, so the caller must have sized the array for the whole
    // script.
    scan->comps_in_scan = 1;
    scan->component_index[0] = ci;
    scan->Ss = Ss;
    scan->Se = Se;
    scan->Ah = Ah;
    scan->Al = Al;
    return scan + 1;
}

// Writes ncomps consecutive scans of the same band, one for each component in index order.
jpeg_scan_entry* fill_scans(jpeg_scan_entry* scan, int ncomps, int Ss, int Se, int Ah, int Al) {
    for (int ci = 0; ci < ncomps; ++ci) scan = fill_a_scan(scan, ci, Ss, Se, Ah, Al);
    return scan;
}

// DC scans: one interleaved scan when the components fit in one, else one per component.
jpeg_scan_entry* fill_dc_scans(jpeg_scan_entry* scan, int ncomps, int Ah, int Al) {
    if (ncomps > MAX_COMPS_IN_SCAN) return fill_scans(scan, ncomps, 0, 0, Ah, Al);
    scan->comps_in_scan = ncomps;
    for (int ci = 0; ci < ncomps; ++ci) scan->component_index[ci] = ci;
    // Ss and Se both 0 select the DC coefficient alone. The number of slots used here, one or
    // ncomps, must agree with the scan count worked out in jpeg_simple_progression.
    scan->Ss = scan->Se = 0;
    scan->Ah = Ah;
    scan->Al = Al;
    return scan + 1;
}

// The built-in progressions, as rows of a component (or a set of scans) and its band.
constexpr int kDcSet = -1;  // the DC scans of all components
constexpr int kAcSet = -2;  // one scan of the band per component
// component is a component index or one of the two negative markers above. Ss to Se is the
// coefficient band; Ah and Al are the previous and the new low bit position, so Ah = 0 is a first
// pass and 2, 1 refines from bit 2 to bit 1. On kDcSet rows Ss and Se are not read, since
// fill_dc_scans sets them to 0.
struct ScriptRow {
    int component;
    int Ss, Se, Ah, Al;
};
// Three-component YCbCr: luma's low band and the chroma first, then the rest of luma.
constexpr ScriptRow kYccScript[] = {
    {kDcSet, 0, 0, 0, 1}, {0, 1, 5, 0, 2},  {2, 1, 63, 0, 1},     {1, 1, 63, 0, 1},
    {0, 6, 63, 0, 2},     {0, 1, 63, 2, 1}, {kDcSet, 0, 0, 1, 0}, {2, 1, 63, 1, 0},
    {1, 1, 63, 1, 0},     {0, 1, 63, 1, 0},
};
// Two DC rows and four AC rows: with three components this gives 2 + 4 * 3 = 14 scans. Each
// refinement row starts at the bit where the earlier pass over that band stopped, so the order of
// the rows matters.
constexpr ScriptRow kGenericScript[] = {
    {kDcSet, 0, 0, 0, 1},  {kAcSet, 1, 5, 0, 2}, {kAcSet, 6, 63, 0, 2},
    {kAcSet, 1, 63, 2, 1}, {kDcSet, 0, 0, 1, 0}, {kAcSet, 1, 63, 1, 0},
};

}  // namespace

extern "C" {

// Stores basic_table scaled by a percentage in slot which_tbl. The table is read in natural order,
// and a scale of 100 leaves the entries as they are: (16 * 100 + 50) / 100 = 16. An existing table
// in the slot is reused.
DECTAVAL_EXPORT void jpeg_add_quant_table(j_compress_ptr cinfo, int which_tbl,
                                          const unsigned int* basic_table, int scale_factor,
                                          boolean force_baseline) {
    check_idle(cinfo);
    if (which_tbl < 0 || which_tbl >= NUM_QUANT_TBLS) jerr(cinfo, JERR_DQT_INDEX, which_tbl);
    jpeg_quant_table** qtblptr = &cinfo->quant_tbl_ptrs[which_tbl];
    if (!*qtblptr) *qtblptr = jpeg_alloc_quant_table(as_common(cinfo));
    // Adding 50 before the division rounds to the nearest whole number for positive products: 11
    // at 50 percent is (550 + 50) / 100 = 6.
    for (int i = 0; i < DCTSIZE2; ++i) {
        // 64-bit: every table value and scale a caller can pass gives a defined product.
        int64_t temp = (int64_t{basic_table[i]} * scale_factor + 50) / 100;
        // A quantizer step of 0 would mean dividing by zero, so 1 is the smallest entry. Scale 0,
        // which quality 100 gives, therefore yields a table of all ones.
        if (temp <= 0) temp = 1;
        if (temp > 32767) temp = 32767;
        // Baseline JPEG stores table entries in 8 bits. At quality 1 the scale is 5000 and an
        // entry of 16 becomes 800, which is held to 255 here; without force_baseline it stays 800.
        if (force_baseline && temp > 255) temp = 255;
        (*qtblptr)->quantval[i] = static_cast<uint16_t>(temp);
    }
    (*qtblptr)->sent_table = FALSE;
}

// Maps a quality to the percentage that jpeg_add_quant_table expects. Below 50 the percentage
// grows as the inverse, from there it falls in a straight line: 10 gives 500, 49 gives 102, 50
// gives 100, 75 gives 50 and 100 gives 0.
DECTAVAL_EXPORT int jpeg_quality_scaling(int quality) {
    // Raising 0 and negative values to 1 also keeps the division below from dividing by zero.
    if (quality <= 0) quality = 1;
    if (quality > 100) quality = 100;
    return quality < 50 ? 5000 / quality : 200 - quality * 2;
}

// scale_factor is a percentage, not a quality: larger means coarser steps and a smaller file. The
// same value scales both standard tables.
DECTAVAL_EXPORT void jpeg_set_linear_quality(j_compress_ptr cinfo, int scale_factor,
                                             boolean force_baseline) {
    jpeg_add_quant_table(cinfo, 0, kStdLuminanceQuantTbl, scale_factor, force_baseline);
    jpeg_add_quant_table(cinfo, 1, kStdChrominanceQuantTbl, scale_factor, force_baseline);
}

DECTAVAL_EXPORT void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline) {
    jpeg_set_linear_quality(cinfo, jpeg_quality_scaling(quality), force_baseline);
}

// Unlike jpeg_set_linear_quality, this scales luminance and chrominance separately. The entries of
// quant_scale_percent are percentages, so a quality must pass through jpeg_quality_scaling first.
DECTAVAL_EXPORT void jpeg_default_qtables(j_compress_ptr cinfo, boolean force_baseline) {
    jpeg_add_quant_table(cinfo, 0, kStdLuminanceQuantTbl, cinfo->quant_scale_percent[0],
                         force_baseline);
    jpeg_add_quant_table(cinfo, 1, kStdChrominanceQuantTbl, cinfo->quant_scale_percent[1],
                         force_baseline);
}

// in_color_space must be set before this call, and input_components too when it is JCS_UNKNOWN,
// since the colour space choice at the end reads them. Settings made earlier for the fields below
// are lost, so callers adjust them afterwards.
DECTAVAL_EXPORT void jpeg_set_defaults(j_compress_ptr cinfo) {
    check_idle(cinfo);
    alloc_comp_info(cinfo);
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    cinfo->data_precision = 8;
    // Quality 75 gives a scale of 50, which roughly halves the standard steps: 16 becomes 8.
    jpeg_set_quality(cinfo, 75, TRUE);
    std_huff_tables(cinfo);
    for (int i = 0; i < NUM_ARITH_TBLS; ++i) {
        cinfo->arith_dc_lower[i] = 0;
        cinfo->arith_dc_upper[i] = 1;
        cinfo->arith_ac_kx[i] = 5;
    }
    // Drops any progressive script from use, so jpeg_simple_progression has to come after this
    // call. The script's memory stays in progression_script for reuse.
    cinfo->scan_script = nullptr;
    cinfo->scan_count = 0;
    cinfo->raw_data_in = FALSE;
    cinfo->arith_code = FALSE;
    cinfo->optimize_coding = FALSE;
    cinfo->cosited_sampling = FALSE;
    cinfo->dct_downsampling = TRUE;
    cinfo->smoothing_strength = 0;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->restart_interval = 0;
    cinfo->restart_rows = 0;
    cinfo->jfif_major_version = 1;
    cinfo->jfif_minor_version = 1;
    cinfo->density_unit = 0;
    cinfo->x_density = 1;
    cinfo->y_density = 1;
    cinfo->color_transform = JCT_NONE;
    jpeg_default_colorspace(cinfo);
}

// Derives the stored colour space from the input one. RGB input is stored as YCbCr; keeping it as
// RGB takes a direct call to jpeg_set_colorspace afterwards.
DECTAVAL_EXPORT void jpeg_default_colorspace(j_compress_ptr cinfo) {
    switch (cinfo->in_color_space) {
        case JCS_UNKNOWN:
            jpeg_set_colorspace(cinfo, JCS_UNKNOWN);
            break;
        case JCS_GRAYSCALE:
            jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            jpeg_set_colorspace(cinfo, JCS_YCbCr);
            break;
        case JCS_CMYK:
            jpeg_set_colorspace(cinfo, JCS_CMYK);
            break;
        case JCS_YCCK:
            jpeg_set_colorspace(cinfo, JCS_YCCK);
            break;
        default:
            jerr(cinfo, JERR_BAD_IN_COLORSPACE);
    }
}

DECTAVAL_EXPORT void jpeg_set_colorspace(j_compress_ptr cinfo, jpeg_colorspace colorspace) {
    check_idle(cinfo);
    // A caller that skipped jpeg_set_defaults still gets the component array to fill.
    alloc_comp_info(cinfo);
    cinfo->jpeg_color_space = colorspace;
    // Both flags are cleared first because each case turns on at most one; otherwise a flag from
    // an earlier choice would survive a change of colour space.
    cinfo->write_JFIF_header = FALSE;
    cinfo->write_Adobe_marker = FALSE;
    switch (colorspace) {
        case JCS_UNKNOWN: {
            const int n = cinfo->input_components;
            // The count comes from the caller and indexes comp_info, which has MAX_COMPONENTS
            // entries, so it is checked before the loop writes.
            if (n < 1 || n > MAX_COMPONENTS) jerr(cinfo, JERR_COMPONENT_COUNT, n, MAX_COMPONENTS);
            cinfo->num_components = n;
            for (int ci = 0; ci < n; ++ci) set_comp(cinfo, ci, ci, 1, 1, 0, 0, 0);
            break;
        }
        case JCS_GRAYSCALE:
            cinfo->write_JFIF_header = TRUE;
            cinfo->num_components = 1;
            set_comp(cinfo, 0, 1, 1, 1, 0, 0, 0);
            break;
        case JCS_RGB: {
            cinfo->write_Adobe_marker = TRUE;
            cinfo->num_components = 3;
            const int g = cinfo->color_transform == JCT_SUBTRACT_GREEN ? 1 : 0;
            set_comp(cinfo, 0, 0x52, 1, 1, 0, 0, 0);
            set_comp(cinfo, 1, 0x47, 1, 1, 0, g, g);
            set_comp(cinfo, 2, 0x42, 1, 1, 0, 0, 0);
            break;
        }
        case JCS_YCbCr:
            cinfo->write_JFIF_header = TRUE;
            cinfo->num_components = 3;
            // Factors 2x2 against 1x1 store chroma at half the luma resolution in both directions.
            // Luma uses quantization and Huffman tables 0, chroma tables 1. A caller wanting
            // full-resolution chroma changes the factors after this call.
            set_comp(cinfo, 0, 1, 2, 2, 0, 0, 0);
            set_comp(cinfo, 1, 2, 1, 1, 1, 1, 1);
            set_comp(cinfo, 2, 3, 1, 1, 1, 1, 1);
            break;
        case JCS_CMYK:
            cinfo->write_Adobe_marker = TRUE;
            cinfo->num_components = 4;
            // The ids are the ASCII codes of C, M, Y and K. The four planes have equal resolution
            // and share table set 0.
            set_comp(cinfo, 0, 0x43, 1, 1, 0, 0, 0);
            set_comp(cinfo, 1, 0x4D, 1, 1, 0, 0, 0);
            set_comp(cinfo, 2, 0x59, 1, 1, 0, 0, 0);
            set_comp(cinfo, 3, 0x4B, 1, 1, 0, 0, 0);
            break;
        case JCS_YCCK:
            cinfo->write_Adobe_marker = TRUE;
            cinfo->num_components = 4;
            set_comp(cinfo, 0, 1, 2, 2, 0, 0, 0);
            set_comp(cinfo, 1, 2, 1, 1, 1, 1, 1);
            set_comp(cinfo, 2, 3, 1, 1, 1, 1, 1);
            // K is kept at full resolution with the luma tables, like Y; only the two chroma
            // planes are subsampled.
            set_comp(cinfo, 3, 4, 2, 2, 0, 0, 0);
            break;
        default:
            jerr(cinfo, JERR_BAD_J_COLORSPACE);
    }
}

// Builds the script for the component count and colour space as they are now, so those must be set
// first. A later change of colour space does not rebuild it.
DECTAVAL_EXPORT void jpeg_simple_progression(j_compress_ptr cinfo) {
    check_idle(cinfo);
    const int ncomps = cinfo->num_components;
    const bool ycc3 = ncomps == 3 && cinfo->jpeg_color_space == JCS_YCbCr;
    int nscans;
    // These counts must equal what the row loop below writes. Ten rows give ten scans for YCbCr.
    // In the generic script, more than MAX_COMPS_IN_SCAN components split each DC row as well, so
    // all six rows give ncomps scans; otherwise the two DC rows give one each.
    if (ycc3) {
        nscans = 10;
    } else if (ncomps > MAX_COMPS_IN_SCAN) {
        nscans = 6 * ncomps;
    } else {
        nscans = 2 + 4 * ncomps;
    }
    // The array is reused when it is large enough. The minimum of 10 entries lets an object go
    // from grayscale, 2 + 4 = 6 scans, to YCbCr, 10 scans, without allocating again, which matters
    // because permanent memory is held until the object is destroyed.
    if (!cinfo->progression_script || cinfo->progression_script_capacity < nscans) {
        const int capacity = nscans > 10 ? nscans : 10;
        cinfo->progression_script = jalloc_small<jpeg_scan_entry>(cinfo, JPOOL_PERMANENT, capacity);
        cinfo->progression_script_capacity = capacity;
    }
    jpeg_scan_entry* scan = cinfo->progression_script;
    cinfo->scan_script = scan;
    cinfo->scan_count = nscans;
    const ScriptRow* rows = ycc3 ? kYccScript : kGenericScript;
    const size_t nrows = ycc3 ? std::size(kYccScript) : std::size(kGenericScript);
    for (size_t i = 0; i < nrows; ++i) {
        const ScriptRow& row = rows[i];
        if (row.component == kDcSet) {
            scan = fill_dc_scans(scan, ncomps, row.Ah, row.Al);
        } else if (row.component == kAcSet) {
            scan = fill_scans(scan, ncomps, row.Ss, row.Se, row.Ah, row.Al);
        } else {
            scan = fill_a_scan(scan, row.component, row.Ss, row.Se, row.Ah, row.Al);
        }
    }
}

}  // extern "C"
