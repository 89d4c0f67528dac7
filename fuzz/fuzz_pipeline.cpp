// The whole conversion in memory: both readers, the conversion and the writer,
// and the other outputs of the files read: the MIDI file and the wave export.
// The input holds both files (see pipeline_input.h). A module that comes out
// must hold together: its header counts match the model and every record that
// its offset tables name lies inside the file with the right magic. The MIDI
// file, every WAV file and the SoundFont bank must read back (midi_checks.h,
// riff_checks.h), and each writer must keep to memory in proportion to the
// file it writes from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.h"
#include "fuzz_checks.h"
#include "heap_peak.h"
#include "input/song.h"
#include "input/waveset.h"
#include "midi/midi_writer.h"
#include "midi_checks.h"
#include "pipeline_input.h"
#include "riff_checks.h"
#include "wave_export/soundfont_file.h"
#include "wave_export/wav_file.h"
#include "writer/module_writer.h"

using ddm2it::fuzzing::require;

namespace {

std::uint32_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    require(at + 2 <= bytes.size());
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read_u16(bytes, at) | read_u16(bytes, at + 2) << 16;
}

void require_magic(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic) {
    require(at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, magic, 4) == 0);
}

void check_file(const ddm2it::module& model, std::span<const std::uint8_t> file) {
    constexpr std::size_t header_size = 192;
    constexpr std::size_t sample_header_size = 80;
    constexpr std::size_t instrument_size = 557;
    require(file.size() >= header_size);
    require_magic(file, 0, "IMPM");
    const std::uint32_t orders = read_u16(file, 0x20);
    const std::uint32_t instruments = read_u16(file, 0x22);
    const std::uint32_t samples = read_u16(file, 0x24);
    const std::uint32_t patterns = read_u16(file, 0x26);
    require(orders == static_cast<std::uint32_t>(model.order_count));
    require(instruments == static_cast<std::uint32_t>(model.instrument_count));
    require(samples == static_cast<std::uint32_t>(model.sample_count));
    require(patterns == static_cast<std::uint32_t>(model.pattern_count));
    require(orders >= 1 && file[header_size + orders - 1] == ddm2it::order_end);
    for (std::uint32_t i = 0; i + 1 < orders; ++i) require(file[header_size + i] < patterns);

    std::size_t table = header_size + orders;
    for (std::uint32_t i = 0; i < instruments; ++i, table += 4) {
        const std::size_t at = read_u32(file, table);
        require_magic(file, at, "IMPI");
        require(at + instrument_size <= file.size());
    }
    for (std::uint32_t i = 0; i < samples; ++i, table += 4) {
        const std::size_t at = read_u32(file, table);
        require_magic(file, at, "IMPS");
        require(at + sample_header_size <= file.size());
        const std::size_t data_at = read_u32(file, at + 0x48);
        const std::size_t length = read_u32(file, at + 0x30);
        require(data_at == at + sample_header_size && data_at + length <= file.size());
    }
    for (std::uint32_t i = 0; i < patterns; ++i, table += 4) {
        const std::size_t at = read_u32(file, table);
        const std::size_t packed = read_u16(file, at);
        const std::uint32_t rows = read_u16(file, at + 2);
        require(rows >= 32 && rows <= 200);
        require(at + 8 + packed <= file.size());
    }
}

void check_midi_output(const ddm2it::song& tune, const ddm2it::waveset& waves, std::size_t song_size) {
    std::optional<ddm2it::result<ddm2it::byte_buffer>> file;
    const std::size_t peak = ddm2it::fuzzing::heap_peak_of([&] { file.emplace(ddm2it::write_midi(tune, waves)); });
    require(ddm2it::fuzzing::within_heap_limit(peak, song_size));
    require(file->ok());
    const auto bytes = file->value().bytes();
    require(std::cmp_less_equal(bytes.size(), ddm2it::midi_largest_size(tune, waves)));
    ddm2it::fuzzing::check_midi(bytes, tune);
}

// The wave export as the program writes it: every wave's WAV file, one at a
// time, then the bank.
void check_wave_export(const ddm2it::waveset& waves, std::size_t waveset_size) {
    std::vector<ddm2it::exported_wave> exported;
    std::optional<ddm2it::result<ddm2it::byte_buffer>> bank;
    const std::size_t peak = ddm2it::fuzzing::heap_peak_of([&] {
        for (const ddm2it::wave& source : waves.waves) exported.push_back(ddm2it::export_wave(source));
        for (std::size_t i = 0; i < exported.size(); ++i) {
            const auto file = ddm2it::write_wav(exported[i]);
            require(file.ok());
            ddm2it::fuzzing::check_wav(file->bytes(), waves.waves[i], exported[i]);
        }
        bank.emplace(ddm2it::write_soundfont(exported, "fuzz.wst"));
    });
    require(ddm2it::fuzzing::within_heap_limit(peak, waveset_size));
    require(bank->ok());
    ddm2it::fuzzing::check_soundfont(bank->value().bytes(), waves.waves, exported);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ddm2it::fuzzing::install_heap_meter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = ddm2it::fuzzing::split_pipeline_input({data, size});
    const auto waves = ddm2it::read_waveset(input.waveset_file);
    if (!waves) return 0;
    const auto tune = ddm2it::read_song(input.song_file);
    if (!tune) return 0;
    // The MIDI file and the waves are written whether or not a module can be.
    check_midi_output(*tune, *waves, input.song_file.size());
    check_wave_export(*waves, input.waveset_file.size());
    std::string console;
    const auto outcome =
        ddm2it::convert_song("fuzz.mus", *tune, *waves, {}, ddm2it::append_lines_to(console));
    if (!outcome) {
        require(!outcome.reason().empty() && console.empty());
        return 0;
    }
    const auto file = ddm2it::write_module(*outcome);
    require(file.ok());
    check_file(*outcome, file->bytes());
    return 0;
}
