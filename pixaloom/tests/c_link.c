/* Plain C program linked against libpixaloom.so: reads a tiny PNG held in memory and writes
 * its row again. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "pixaloom.h"

/* 2x1 gray 8-bit image, pixels 0x10 0x20. */
static const unsigned char kPng[] = {
    137, 80,  78,  71,  13,  10, 26, 10,  0,   0,  0,  13, 73,  72,  68, 82, 0,
    0,   0,   2,   0,   0,   0,  1,  8,   0,   0,  0,  0,  209, 73,  32, 86, 0,
    0,   0,   11,  73,  68,  65, 84, 120, 156, 99, 16, 80, 0,   0,   0,  67, 0,
    49,  234, 221, 179, 205, 0,  0,  0,   0,   73, 69, 78, 68,  174, 66, 96, 130,
};

/* The bytes stay in the file-level kPng array, so the offset of the next unread byte is all the
   state the read callback needs. */
struct source {
    size_t pos;
};

/* Either n bytes are delivered or png_error leaves by a long jump to the setjmp in main, so the
   copy never runs past the end of kPng. */
static void read_fn(png_struct* png, uint8_t* out, size_t n) {
    struct source* s = (struct source*)png_get_io_ptr(png);
    if (s->pos + n > sizeof kPng) png_error(png, "Read Error");
    memcpy(out, kPng + s->pos, n);
    s->pos += n;
}

struct sink {
    unsigned char bytes[256];
    size_t size;
};

static void write_fn(png_struct* png, uint8_t* data, size_t n) {
    struct sink* s = (struct sink*)png_get_io_ptr(png);
    if (s->size + n > sizeof s->bytes) png_error(png, "Write Error");
    memcpy(s->bytes + s->size, data, n);
    s->size += n;
}

static void flush_fn(png_struct* png) {
    (void)png;
}

/* The row written as a 2x1 gray image: the bytes start with the signature and IHDR. */
static int write_row(const uint8_t* row) {
    /* Static storage starts zeroed, so size is 0 on the single call from main; a second call would
       append after the first call's bytes. */
    static struct sink out;
    png_struct* png = png_create_write_struct(PIXALOOM_VER_STRING, NULL, NULL, NULL);
    png_info* info = png_create_info_struct(png);
    if (!png || !info) return 0;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, write_fn, flush_fn);
    png_set_IHDR(png, info, 2, 1, 8, 0, 0, 0, 0);
    png_write_info(png, info);
    png_write_row(png, row);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    /* The 33 bytes are 8 of signature plus an IHDR chunk of 4 + 4 + 13 + 4. The compressed data
       after them is not compared, since encoders may pack the same row differently. */
    return out.size > 33 && memcmp(out.bytes, kPng, 33) == 0;
}

int main(void) {
    struct source src = {0};
    uint8_t row[2] = {0, 0};
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, NULL, NULL, NULL);
    png_info* info = png_create_info_struct(png);
    if (!png || !info) return 1;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, NULL);
        return 1;
    }
    png_set_read_fn(png, &src, read_fn);
    png_read_info(png, info);
    png_read_row(png, row, NULL);
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, NULL);
    printf("pixaloom: %02x %02x\n", row[0], row[1]);
    /* The exit status is the result: 0 needs both pixels to be right, and write_row runs only when
       they are. */
    return row[0] == 0x10 && row[1] == 0x20 && write_row(row) ? 0 : 1;
}
