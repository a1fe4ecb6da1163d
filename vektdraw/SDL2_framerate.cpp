// Frame-rate governor: holds a main loop to a fixed number of frames per second by sleeping
// until each frame's due time, counted from a base time that restarts when the loop is late.
#include <cstdint>

#include "sdl_layer.h"
#include "vektdraw.h"

namespace {

constexpr Uint32 kDefaultRate = 30;
constexpr Uint32 kLowestRate = 1;
constexpr Uint32 kHighestRate = 200;

}  // namespace

// 0 marks a record that was never set up, so the clock never reads 0 here.
Uint32 _getTicks(void) {
    const Uint32 ticks = vektdraw::clock().ticks();
    return ticks ? ticks : 1;
}

void SDL_initFramerate(FramerateState* manager) {
    if (!manager) return;
    manager->frame_count = 0;
    manager->rate = kDefaultRate;
    manager->ms_per_frame = static_cast<float>(1000.0 / kDefaultRate);
    manager->base_ticks = _getTicks();
    manager->last_ticks = manager->base_ticks;
}

int SDL_setFramerate(FramerateState* manager, Uint32 rate) {
    if (!manager || rate < kLowestRate || rate > kHighestRate) return -1;
    manager->frame_count = 0;
    manager->rate = rate;
    manager->ms_per_frame = static_cast<float>(1000.0 / rate);
    return 0;
}

int SDL_getFramerate(FramerateState* manager) {
    return manager ? static_cast<int>(manager->rate) : -1;
}

int SDL_getFramecount(FramerateState* manager) {
    return manager ? static_cast<int>(manager->frame_count) : -1;
}

Uint32 SDL_framerateDelay(FramerateState* manager) {
    if (!manager) return 0;
    if (manager->base_ticks == 0) SDL_initFramerate(manager);

    ++manager->frame_count;
    const Uint32 now = _getTicks();
    const Uint32 elapsed = now - manager->last_ticks;
    manager->last_ticks = now;

    // The due time in extended precision, truncated; tick counts wrap at 32 bits. 1000 / 30 is
    // a little below 33 1/3 as a float, so the third frame at 30 per second is due at 99 ms.
    const long double due = static_cast<long double>(manager->frame_count) * manager->ms_per_frame;
    const Uint32 target = manager->base_ticks + static_cast<Uint32>(static_cast<int64_t>(due));
    if (now <= target) {
        vektdraw::clock().delay(target - now);
    } else {
        manager->frame_count = 0;
        manager->base_ticks = _getTicks();
    }
    return elapsed;
}
