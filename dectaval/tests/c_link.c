/* Plain C program linked against libdectaval.so. */
#include <stdio.h>
#include <string.h>

#include "dectaval.h"

/* Creates a decompressor and then a compressor from plain C, checks a state number, the default
   colour space and one quantizer, and formats an error message that it prints. The exit status is
   0 only when each check holds; both objects use the same err. */
int main(void) {
    struct jpeg_error_mgr err;
    struct jpeg_decompress_struct d;
    struct jpeg_compress_struct c;
    char text[JMSG_LENGTH_MAX];

    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    if (d.global_state != 200) return 1;
    jpeg_destroy_decompress(&d);

    c.err = &err;
    jpeg_create_compress(&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    if (c.jpeg_color_space != JCS_YCbCr || c.quant_tbl_ptrs[0]->quantval[0] != 8) return 1;
    err.msg_code = JERR_BAD_STATE;
    err.msg_parm.i[0] = 100;
    err.format_message((j_common_ptr)&c, text);
    jpeg_destroy_compress(&c);
    printf("dectaval: %s\n", text);
    return strcmp(text, "Improper call to JPEG library in state 100") == 0 ? 0 : 1;
}
