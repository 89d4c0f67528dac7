#include "wave_export/wav_file.h"

#include <cstdint>
#include <limits>

#include "wave_export/riff.h"

namespace ddm2it {

namespace {

constexpr std::int32_t format_pcm = 1;
constexpr std::int32_t mono = 1;
constexpr std::int32_t bits_per_sample = 8;
constexpr std::int32_t loop_forward = 0;
constexpr std::uint32_t loop_forever = 0;
constexpr std::uint32_t nanoseconds_per_second = 1'000'000'000;
// Everything in the file but the sample bytes, a pad byte included.
constexpr std::int64_t wav_overhead = 12 + 24 + 9 + 8 + 36 + 24;

void append_format(byte_buffer& out, std::uint32_t rate) {
    const std::int32_t chunk = begin_chunk(out, "fmt ");
    append_u16(out, format_pcm);
    append_u16(out, mono);
    append_u32(out, rate);
    append_u32(out, rate);  // bytes per second: one byte a frame
    append_u16(out, 1);     // bytes per frame
    append_u16(out, bits_per_sample);
    end_chunk(out, chunk);
}

// WAV keeps 8-bit samples unsigned, as the waveset does: the sample's points
// are the wave's own bytes.
void append_data(byte_buffer& out, const module_sample& sample) {
    const std::int32_t chunk = begin_chunk(out, "data");
    grow_buffer(out, static_cast<std::int64_t>(out.length) + sample.length + 1);
    append_block(out, sample.data);  // unsigned, as 8-bit WAV data is
    end_chunk(out, chunk);
}

void append_sampler(byte_buffer& out, const module_sample& sample, std::uint32_t rate) {
    const std::int32_t chunk = begin_chunk(out, "smpl");
    append_u32(out, 0);                                                           // manufacturer
    append_u32(out, 0);                                                           // product
    append_u32(out, rate == 0 ? 0 : (nanoseconds_per_second + rate / 2) / rate);  // sample period
    append_u32(out, static_cast<std::uint32_t>(root_key));
    append_u32(out, 0);  // pitch fraction
    append_u32(out, 0);  // SMPTE format
    append_u32(out, 0);  // SMPTE offset
    append_u32(out, is_looped(sample) ? 1 : 0);
    append_u32(out, 0);  // sampler data after the loops
    if (is_looped(sample)) {
        append_u32(out, 0);  // identifier
        append_u32(out, loop_forward);
        append_u32(out, static_cast<std::uint32_t>(sample.loop_begin));
        // The chunk names the loop's last frame; the module's loop end is
        // the frame after it.
        append_u32(out, static_cast<std::uint32_t>(sample.loop_end - 1));
        append_u32(out, 0);  // fraction
        append_u32(out, loop_forever);
    }
    end_chunk(out, chunk);
}

}  // namespace

result<byte_buffer> write_wav(const exported_wave& wave) {
    const module_sample& sample = wave.sample;
    if (sample.length > std::numeric_limits<std::int32_t>::max() - wav_overhead)
        return fail("the wave is too long for a WAV file");
    // The rate is the module sample's C-5 speed, which c5_speed_of holds to 1..9,999,999.
    const auto rate = static_cast<std::uint32_t>(sample.c5_speed);

    byte_buffer out = make_buffer();
    const std::int32_t riff = begin_chunk(out, "RIFF");
    append_tag(out, "WAVE");
    append_format(out, rate);
    append_data(out, sample);
    append_sampler(out, sample, rate);
    end_chunk(out, riff);
    return out;
}

}  // namespace ddm2it
