/* Plain C program linked against libvektdraw.so. */
#include <stdio.h>

#include "vektdraw.h"

/* Calls a sample of the library's functions from C, adds one to failures for each unexpected
   result, and exits with 1 if the total is not zero. */
int main(void) {
    const Sint16 vx[3] = {0, 10, 0};
    const Sint16 vy[3] = {0, 0, 10};
    FramerateState fps;
    int failures = 0;

    /* SDL2 refuses a null renderer, so every primitive reports a failed call. */
    failures += pixelColor(NULL, 1, 1, 0xFF0000FFu) >= 0;
    failures += aalineRGBA(NULL, 0, 0, 10, 3, 255, 255, 255, 255) >= 0;
    failures += filledTrigonColor(NULL, 0, 0, 10, 0, 0, 10, 0xFFFFFFFFu) >= 0;
    /* This group of checks demands exactly -1, while the ones written with >= 0 accept any
       negative result. */
    failures += thickLineRGBA(NULL, 0, 0, 5, 5, 3, 1, 2, 3, 4) != -1;
    failures += polygonRGBA(NULL, vx, vy, 2, 1, 2, 3, 4) != -1;
    failures += filledCircleRGBA(NULL, 5, 5, 3, 1, 2, 3, 4) >= 0;
    failures += roundedBoxColor(NULL, 0, 0, 9, 9, 2, 0xFFFFFFFFu) != -1;
    failures += circleRGBA(NULL, 5, 5, -1, 1, 2, 3, 4) != -1;
    failures += stringColor(NULL, 0, 0, NULL, 0xFFFFFFFFu) != -1;
    vektPrimitivesSetFontRotation(1);
    vektPrimitivesSetFont(NULL, 0, 0);
    vektPrimitivesSetFontRotation(0);

    {
        int w = 0, h = 0;
        /* A quarter turn swaps 100 by 50 into 50 by 100; the expected size is 2 larger on both
           axes, giving 52 by 102. */
        rotozoomSurfaceSize(100, 50, 90.0, 1.0, &w, &h);
        failures += w != 52 || h != 102;
        zoomSurfaceSize(100, 50, 0.5, 0.5, &w, &h);
        failures += w != 50 || h != 25;
        failures += rotozoomSurface(NULL, 30.0, 1.0, 1) != NULL;
        failures += shrinkSurface(NULL, 2, 2) != NULL;
        failures += rotateSurface90Degrees(NULL, 1) != NULL;
    }

    /* fps is uninitialised until this call, so it has to come before the other calls that take it. */
    SDL_initFramerate(&fps);
    failures += SDL_setFramerate(&fps, 200) != 0;
    failures += SDL_getFramerate(&fps) != 200;
    SDL_framerateDelay(&fps);
    failures += _getTicks() == 0;

    printf("vektdraw: %d failures\n", failures);
    return failures ? 1 : 0;
}
