// Arbitrary bytes as bare video: the decoder is set up and stepped to the end on this thread,
// then asked to render a frame and the final picture.
#include <algorithm>

#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "MPEGvideo.h"
#include "suite/fuzz.h"
#include "video.h"

namespace {

void ignore_frame(void*, CINARO_Frame*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
    if (!rw) return 0;
    {
        MPEGsystem system(rw);
        MPEGstream* stream = system.GetStreamList()[0];
        if (stream && stream->next_packet(true, true)) {
            MPEGvideo video(stream);
            MPEG_VideoInfo info;
            video.GetVideoInfo(&info);
            // Pictures up to 1024 x 1024 keep the ring's memory small.
            if (info.width <= 1024 && info.height <= 1024 &&
                video.SetDisplay(ignore_frame, nullptr, nullptr)) {
                vid_stream* vs = video.Decoder();
                for (int i = 0; i < 200000 && !vs->film_has_ended; ++i) mpegVidRsrc(0, vs, 0);
                video.RenderFrame(2);
                video.RenderFinal();
            }
        }
    }
    SDL_RWclose(rw);
    return 0;
}
