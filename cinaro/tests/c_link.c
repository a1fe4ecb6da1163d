/* Plain C program linked against libcinaro.so. */
#include <stdio.h>
#include <string.h>

#include "cinaro.h"

/* Calls the library from plain C with null handles, a file that cannot be opened and bytes that
   are no movie. Each failed check adds one to a counter, and the exit status is 1 if it ends above
   zero. */
int main(void) {
    CINARO_MovieInfo info;
    unsigned char junk[64];
    CINARO_Handle* movie;
    int failures = 0;

    failures += strcmp(CINARO_error(NULL), "NULL mpeg (unknown error)") != 0;
    CINARO_play(NULL);
    CINARO_stop(NULL);

    /* Filled with garbage so that the zeros checked below must have been written by the failed
       open. */
    memset(&info, 0xAB, sizeof info);
    movie = CINARO_new("/nonexistent/movie.mpg", &info, 0);
    failures += movie == NULL || CINARO_error(movie) == NULL || CINARO_status(movie) != -1;
    failures += info.audio_present != 0 || info.byte_total != 0 || info.time_total != 0.0;
    CINARO_play(movie);
    CINARO_delete(movie);

    memset(junk, 0x5A, sizeof junk);
    movie = CINARO_new_data(junk, (int)sizeof junk, &info, 0);
    failures += movie == NULL || CINARO_error(movie) == NULL || CINARO_status(movie) != -1;
    failures += CINARO_wantedSpec(movie, NULL) != 0;
    CINARO_delete(movie);

    if (failures) fprintf(stderr, "%d failures\n", failures);
    return failures != 0;
}
