// The conversion for a web page: the functions that ddm2it.js calls. Each
// takes the files' bytes and the paths they are shown under, does what the
// command line does with them, and leaves what it made in the outbox, where
// the script copies it from before its next call. The messages and statuses
// are the command line's, for the same paths.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "listing/listing.h"
#include "common/result.h"
#include "convert/convert.h"
#include "convert/summary.h"
#include "input/song.h"
#include "input/waveset.h"
#include "midi/midi_writer.h"
#include "wave_export/exported_wave.h"
#include "wave_export/soundfont_file.h"
#include "wave_export/wav_file.h"
#include "writer/module_writer.h"

namespace ddm2it {

namespace {

// A file made for download: its name and its bytes.
struct made_file {
    std::string name;
    byte_buffer bytes;
};

// What the last call made. The binding's one piece of state: the script reads
// it right after the call that filled it, and every call starts it afresh.
struct web_outbox {
    std::string message;  // the failure's message, as the command line prints it
    std::string lines;    // the per-track lines, or the listing
    std::string summary;  // "3 patterns, 8 channels, ...", after a conversion
    std::vector<made_file> files;
    std::vector<double> facts;  // patterns, channels, samples, instruments, rows played, speed
};

web_outbox outbox;

// The status of a failure, its message kept for the script.
int refuse(std::string message, int status) {
    outbox.message = std::move(message);
    return status;
}

std::string could_not_open(std::string_view path, std::string_view reason) {
    return "Could not open " + std::string(path) + ": " + std::string(reason);
}

std::string_view display_name_of(std::string_view path) {
    const auto separator = path.find_last_of("\\/");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// The file name of an output of the song at `path`: its name with the
// extension replaced by `extension` ("tune.mus" gives "tune.it").
std::string output_name(std::string_view path, std::string_view extension) {
    const std::string_view name = display_name_of(path);
    return std::string(name.substr(0, name.rfind('.'))) + std::string(extension);
}

std::span<const std::uint8_t> bytes_at(const std::uint8_t* data, std::size_t size) {
    return {data, size};
}

// Reads a file's record; running out of memory is a reason like any other.
template <typename Reader>
auto read_file(Reader reader) -> decltype(reader()) try {
    return reader();
} catch (const std::bad_alloc&) {
    return fail("Cannot allocate memory");  // the command line's words for ENOMEM
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void ddm2it_clear() {
    outbox = web_outbox{};
}

// Converts the song into a module, as `ddm2it -w WAVESET_PATH -r ROWS SONG_PATH`
// does: the module file, its summary and the per-track lines, or the message.
EMSCRIPTEN_KEEPALIVE int ddm2it_convert(const std::uint8_t* song_data, std::size_t song_size,
                                        const std::uint8_t* waves_data, std::size_t waves_size,
                                        const char* song_path, const char* waveset_path, int rows) {
    ddm2it_clear();
    if (rows < 0 || rows > 200) {
        return refuse("Error: invalid rows per pattern: " + std::to_string(rows), status_usage);
    }
    const auto waves = read_file([&] { return read_waveset(bytes_at(waves_data, waves_size)); });
    if (!waves) return refuse(could_not_open(waveset_path, waves.reason()), status_waveset_failed);
    const auto source = read_file([&] { return read_song(bytes_at(song_data, song_size)); });
    if (!source) return refuse(could_not_open(song_path, source.reason()), status_song_failed);
    const std::string not_converted = "Could not convert " + std::string(song_path) + ": ";
    try {
        const result<module> converted = convert_song(display_name_of(song_path), *source, *waves,
                                                      conversion_options{rows}, append_lines_to(outbox.lines));
        if (!converted) return refuse(not_converted + converted.reason(), status_not_converted);
        const std::string name = output_name(song_path, ".it");
        result<byte_buffer> file = write_module(*converted);
        if (!file) return refuse("Could not write " + name + ": " + file.reason(), status_output_failed);
        outbox.summary = summary_of(*converted);
        const module& m = *converted;
        outbox.facts = {static_cast<double>(m.pattern_count),
                        static_cast<double>(m.patterns.empty() ? 0 : m.patterns.front().channels),
                        static_cast<double>(m.sample_count),
                        static_cast<double>(m.instrument_count),
                        static_cast<double>(rows_played(m)),
                        static_cast<double>(m.initial_speed)};
        outbox.files.push_back({name, std::move(*file)});
        return 0;
    } catch (const std::bad_alloc&) {
        outbox.lines.clear();
        return refuse(not_converted + "not enough memory", status_not_converted);
    }
}

// The song's events, as `ddm2it -s SONG_PATH` lists them.
EMSCRIPTEN_KEEPALIVE int ddm2it_list(const std::uint8_t* song_data, std::size_t song_size, const char* song_path) {
    ddm2it_clear();
    const auto source = read_file([&] { return read_song(bytes_at(song_data, song_size)); });
    if (!source) return refuse(could_not_open(song_path, source.reason()), status_song_failed);
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    if (out == nullptr) return refuse("Could not write the listing: Cannot allocate memory", status_output_failed);
    list_events(*source, out);
    const bool written = std::fclose(out) == 0;
    if (written) outbox.lines.assign(text, length);
    std::free(text);  // open_memstream's buffer, the C library's to hand over
    if (!written) return refuse("Could not write the listing: Cannot allocate memory", status_output_failed);
    return 0;
}

// The song as a MIDI file, as `-m` writes it: SONG.mid.
EMSCRIPTEN_KEEPALIVE int ddm2it_midi(const std::uint8_t* song_data, std::size_t song_size,
                                     const std::uint8_t* waves_data, std::size_t waves_size,
                                     const char* song_path, const char* waveset_path) {
    ddm2it_clear();
    const auto waves = read_file([&] { return read_waveset(bytes_at(waves_data, waves_size)); });
    if (!waves) return refuse(could_not_open(waveset_path, waves.reason()), status_waveset_failed);
    const auto source = read_file([&] { return read_song(bytes_at(song_data, song_size)); });
    if (!source) return refuse(could_not_open(song_path, source.reason()), status_song_failed);
    const std::string name = output_name(song_path, ".mid");
    try {
        result<byte_buffer> file = write_midi(*source, *waves);
        if (!file) return refuse(could_not_open(name, file.reason()), status_output_failed);
        outbox.files.push_back({name, std::move(*file)});
        return 0;
    } catch (const std::bad_alloc&) {
        return refuse(could_not_open(name, "Cannot allocate memory"), status_output_failed);
    }
}

// The waves as `-e` exports them: one WAV file each, then the SoundFont bank.
EMSCRIPTEN_KEEPALIVE int ddm2it_export_waves(const std::uint8_t* waves_data, std::size_t waves_size,
                                             const char* waveset_path) {
    ddm2it_clear();
    const auto waves = read_file([&] { return read_waveset(bytes_at(waves_data, waves_size)); });
    if (!waves) return refuse(could_not_open(waveset_path, waves.reason()), status_waveset_failed);
    try {
        std::vector<exported_wave> exported;
        exported.reserve(waves->waves.size());
        for (const wave& source : waves->waves) exported.push_back(export_wave(source));
        for (std::size_t i = 0; i < exported.size(); ++i) {
            std::string name = wave_file_name(i, exported[i].name);
            result<byte_buffer> file = write_wav(exported[i]);
            if (!file) return refuse(could_not_open(name, file.reason()), status_output_failed);
            outbox.files.push_back({std::move(name), std::move(*file)});
        }
        result<byte_buffer> bank = write_soundfont(exported, display_name_of(waveset_path));
        if (!bank) return refuse(could_not_open(soundfont_file_name, bank.reason()), status_output_failed);
        outbox.files.push_back({soundfont_file_name, std::move(*bank)});
        return 0;
    } catch (const std::bad_alloc&) {
        outbox.files.clear();
        return refuse("Could not export the waves of " + std::string(waveset_path) + ": Cannot allocate memory",
                      status_output_failed);
    }
}

// The outbox, read by the script: texts 0 (message), 1 (lines), 2 (summary).
EMSCRIPTEN_KEEPALIVE const char* ddm2it_text(int which) {
    switch (which) {
        case 0: return outbox.message.c_str();
        case 1: return outbox.lines.c_str();
        default: return outbox.summary.c_str();
    }
}
EMSCRIPTEN_KEEPALIVE std::size_t ddm2it_text_size(int which) {
    switch (which) {
        case 0: return outbox.message.size();
        case 1: return outbox.lines.size();
        default: return outbox.summary.size();
    }
}
EMSCRIPTEN_KEEPALIVE std::size_t ddm2it_file_count() {
    return outbox.files.size();
}
EMSCRIPTEN_KEEPALIVE const char* ddm2it_file_name(std::size_t index) {
    return outbox.files.at(index).name.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ddm2it_file_data(std::size_t index) {
    return outbox.files.at(index).bytes.bytes().data();
}
EMSCRIPTEN_KEEPALIVE std::size_t ddm2it_file_size(std::size_t index) {
    return outbox.files.at(index).bytes.bytes().size();
}
EMSCRIPTEN_KEEPALIVE std::size_t ddm2it_fact_count() {
    return outbox.facts.size();
}
EMSCRIPTEN_KEEPALIVE double ddm2it_fact(std::size_t index) {
    return outbox.facts.at(index);
}

}  // extern "C"

}  // namespace ddm2it
