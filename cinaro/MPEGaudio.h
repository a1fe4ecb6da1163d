// MPEG audio decoder: decodes one MPEG audio stream (Layers I, II and III at the MPEG-1 rates and
// the lower sampling frequencies) on a thread of its own into a ring of frames, which the sound
// callback mixes into the device buffer while it advances the play clock.
#pragma once

#include <SDL_atomic.h>
#include <SDL_audio.h>
#include <SDL_thread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "MPEGaction.h"
#include "MPEGerror.h"
#include "audio_header.h"
#include "bitwindow.h"
#include "dsp/imdct.h"
#include "dsp/synth_matrix.h"
#include "dsp/synth_window.h"

class MPEGstream;
class MPEG_ring;
class MPEGaudio;
struct HUFFMANCODETABLE;

// Layer III side information of one granule and channel.
struct layer3_granule_info {
    int short_blocks;  // window switching with block type 2
    int part2_3_length, big_values, global_gain, scalefac_compress, window_switching_flag,
        block_type, mixed_block_flag;
    int table_select[3], subblock_gain[3];
    int region0_count, region1_count, preflag, scalefac_scale, count1table_select;
};

struct layer3_side_info {
    int main_data_begin, private_bits;
    struct {
        int scfsi[4];
        layer3_granule_info gr[2];
    } ch[2];
};

// Scale factors of one channel: long bands 0..20 (21 and 22 stay 0), short bands 0..11 per
// window (12 stays 0).
struct layer3_scalefactors {
    int l[23];
    int s[3][13];
};

// The mixing step of the sound callback: fills buffer with length bytes of silence, mixes in the
// decoded sound at the volume while playing, and returns the bytes mixed.
int Play_MPEGaudio(MPEGaudio* audio, uint8_t* buffer, int length);
// The same shaped as an SDL2 audio callback; userdata is the decoder.
void Play_MPEGaudioSDL(void* userdata, uint8_t* buffer, int length);

class MPEGaudio : public MPEGaudioaction, public MPEGerror {
  public:
    // 16-bit samples of the largest frame: 1152 per channel, two channels. Ring slots hold it.
    static constexpr int kMaxFrameSamples = 2304;

    // Reads the first frame header of stream (not owned). With use_sdl_audio the decoder opens
    // the default sound device in the stream's format, unpaused, and closes it when destroyed.
    MPEGaudio(MPEGstream* stream, bool use_sdl_audio);
    ~MPEGaudio() override;
    MPEGaudio(const MPEGaudio&) = delete;
    MPEGaudio& operator=(const MPEGaudio&) = delete;

    // The format the decoder asks for: the stream's rate, signed 16-bit little-endian, its
    // channels, 4096 sample frames, Play_MPEGaudioSDL with this decoder. Always true.
    bool WantedSpec(SDL_AudioSpec* wanted);
    // Adapts the output to the format the device accepted: mono or stereo forcing, half rate,
    // big-endian samples.
    void ActualSpec(const SDL_AudioSpec* actual);

    double Time() override;
    void Play() override;
    void Stop() override;
    void Rewind() override;
    void ResetSynchro(double time) override;
    void Skip(float seconds) override;
    int GetStatus() override;
    bool GetAudioInfo(MPEG_AudioInfo* info) override;
    void Volume(int percent) override;

    void StartDecoding();
    void StopDecoding();

    // Decodes frames frames into output_block from output_count on (room for kMaxFrameSamples
    // per frame); *stamp (when given) gets the time stamp of the first frame's packet. False when
    // no frame header could be read.
    bool run(int frames, double* stamp);

    // Where run writes; set by the decoding thread, or by a caller that decodes to memory.
    void set_output(int16_t* block) {
        output_block = block;
        output_count = 0;
    }
    int output_samples() const { return output_count; }

    // Rate tables by [version][sampling index] (Hz) and [version][layer - 1][bitrate index].
    static constexpr const int (&frequencies)[2][3] = kMpegAudioFrequencies;
    static constexpr const int (&bitrate)[2][3][15] = kMpegAudioBitrates;
    // Synthesis window D of ISO/IEC 11172-3 Table 3-B.3 as [row i][tap t] = D[i + 32t].
    static const float (&filter)[32][16];
    // 2^(1 - i/3) for i < 63, then 0.
    static const float (&scalefactorstable)[64];

  private:
    friend struct MPEGaudioPeer;  // tests: header fields, bit readers, synthesis steps
    friend int Play_MPEGaudio(MPEGaudio* audio, uint8_t* buffer, int length);
    static int Decode_MPEGaudio(void* decoder);

    void initialize();
    // force_mono, force_stereo and output_stereo from the stream's and the device's channels.
    void adapt_output();
    double byte_rate() const;
    int frame_samples_per_channel() const;

    // Frame headers and the frame reader.
    bool loadheader();
    bool fillbuffer(int size);
    int getbits(int n) {
        if (n == 0) return 0;
        const int p = bit_pos;
        bit_pos += n;
        if (p >= frame_bits) return 0;  // past the frame's bytes every bit is zero
        const uint8_t* q = frame_data + p / 8;
        const uint32_t w = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
        return static_cast<int>((w << (p & 7)) >> (32 - n));
    }
    int getbit() { return getbits(1); }
    int getbits8() { return getbits(8); }
    int getbits9(int n) { return getbits(n); }
    int getbyte() {
        const int p = bit_pos;
        bit_pos += 8;
        return p < frame_bits ? frame_data[p / 8] : 0;
    }
    void sync() { bit_pos = (bit_pos + 7) & ~7; }
    bool issync() const { return (bit_pos & 7) != 0; }

    // Layer decoders.
    void extractlayer1();
    void extractlayer2();
    void extractlayer3();
    void extractlayer3_2();

    // Layer III.
    static void layer3initialize_tables();
    static const HUFFMANCODETABLE* layer3table(int number);  // rows 0..33
    void layer3initialize();
    bool layer3getgranuleinfo(layer3_granule_info& gi);
    bool layer3getsideinfo();
    bool layer3getsideinfo_2();
    bool layer3reservoirstep();
    void layer3getscalefactors(int ch, int gr);
    void layer3getscalefactors_2(int ch);
    // Returns the count of lines decoded; the later ones are 0.
    int layer3huffmandecode(int ch, int gr, int is[576]);
    void huffmandecoder_1(const HUFFMANCODETABLE* h, int* x, int* y);
    void huffmandecoder_2(const HUFFMANCODETABLE* h, int* v, int* w, int* x, int* y);
    // lines: the count of lines the Huffman decoding gave; the later ones are 0.
    void layer3dequantizesample(int ch, int gr, const int is[576], float xr[576], int lines);
    void layer3fixtostereo(int gr, float xr[2][576]);
    // in holds zeros from line bound on; returns the count of subbands of out that may not be
    // zero (the others are left unwritten).
    int layer3reorderandantialias(int ch, int gr, const float in[576], float out[576], int bound);
    // Subbands from used on are taken as zero.
    void layer3hybrid(int ch, int gr, float in[576], float out[18][32], int used);
    void layer3granule(int gr, float xr[2][576], const int lines[2]);

    // Subband synthesis of slots consecutive time slots of 32 subband samples per channel (right
    // is read only for stereo output); at half rate subbands 16..31 are taken as zero.
    void subbandsynthesis(const float* left, const float* right, int slots = 1);
    // Stores the matrixed slot V[0..63] into the buffers at the current column.
    void computebuffer(const float* V, float buffers[2][512]);
    void next_column();
    const float* column_window() const;  // the window rotated for synth_column
    // Windows rows 0, row_step, ... of the current buffers into the output block.
    void window_output(int row_step, int rows, bool stereo);

    bool use_sdl_audio;
    MPEGstream* stream;
    std::atomic<int> ready{0};
    bool device_stereo = true;
    double device_bytes_per_second = 0;
    double assumed_bytes_per_second = 0;  // of the format asked for, for the clock until then
    SDL_AudioFormat device_format = AUDIO_S16LSB;  // the format the callback mixes in
    SDL_AudioDeviceID device = 0;                  // the device this decoder opened, or 0
    bool audio_initialized = false;                // this decoder started SDL's audio subsystem
    std::atomic<int> callback_count{0};
    std::atomic<uint32_t> last_callback_ticks{0};
    SDL_SpinLock clock_lock = 0;  // play_time and last_callback_ticks change together
    std::atomic<bool> decoding_active{false};
    SDL_Thread* decoder_thread = nullptr;
    int last_sample_rate = 0;

    int layer = 0, protection_bit = 0, bitrate_index = 0, padding_bit = 0, mode_extension = 0,
        version = 0, mode = 0, sampling_index = 0;
    bool force_mono = false, force_stereo = false, swap_bytes = false;
    int half_rate = 0;
    std::atomic<int> frames_decoded{0};
    std::atomic<int> frames_played{0};
    int layer2_large_tables = 0, channel_bitrate_index = 0, bound = 0, sblimit = 0,
        input_stereo = 0, output_stereo = 0;
    bool layer2_lower_rate = false;  // the allocation table of the lower sampling frequencies
    // The four bytes of the last accepted header, which GetAudioInfo reads on another thread;
    // MPEG-1 Layer II 44.1 kHz until the first.
    std::atomic<uint32_t> last_header{0xFFFD0000};
    float output_scale = 32768.0f;
    int frame_size = 0;

    // The frame body after the header; four zero bytes follow the bytes loaded.
    uint8_t frame_data[4096 + 4] = {};
    uint32_t frame_stream_pos = 0;
    int bit_pos = 0;
    int frame_bits = 0;          // bits loaded into frame_data
    bool frame_pending = false;  // a loaded frame that run has not decoded yet
    // After Rewind: the stream may be an emptied queue that shows its end until it is read.
    std::atomic<bool> stream_fresh{false};

    int main_data_slots = 0, reservoir_frame_start = 0;
    Mpegbitwindow reservoir;
    int part2_start = 0;
    layer3_side_info side_info = {};
    layer3_scalefactors scalefac[2] = {};
    // Lower rates: the largest value the right channel's slen allowed for each scale factor,
    // its illegal intensity position.
    layer3_scalefactors intensity_limit = {};
    // Second halves of the previous granule's transforms, [channel][set][subband][line].
    alignas(16) float overlap[2][2][32][18] = {};
    int overlap_select = 0;
    const cinaro::ImdctDsp* imdct_dsp = nullptr;

    // [channel][buffer][column][row]
    alignas(32) float synth_buffer[2][2][512] = {};
    int synth_select = 0;
    int synth_column = 15;
    const cinaro::SynthWindowDsp* synth_dsp = nullptr;
    const cinaro::SynthMatrixDsp* synth_matrix = nullptr;

    int samples_per_frame = 0;
    int output_count = 0;
    int16_t* output_block = nullptr;
    // The callback holds ring_mutex while it uses the ring; it is deleted and made under it.
    std::mutex ring_mutex;
    MPEG_ring* ring = nullptr;
    std::atomic<int> volume{0};
};
