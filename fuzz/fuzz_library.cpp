// The C interface of libddm2it, driven as a program embeds it: the input
// holds a waveset file and a song file (see pipeline_input.h); both are read
// through the interface from copies that are freed at once, then listed,
// converted (with rows from the input's length, sometimes out of range),
// written as a MIDI file and exported as waves; and converted again with the
// lines handed on, the waveset read in place from a copy that is kept and the
// module made in pieces, which must give the same lines, status and bytes;
// and the waves exported with each file handed on, which must be the same;
// and both files read again through callbacks in order, with the same outcome. Each output must keep the
// interface's promises: a status of the documented ones, a message exactly on
// failure and naming the file, files only on success, with the right names
// and magic; and the module must be the very bytes the core writes for the
// same song, waveset and rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/summary.h"
#include "ddm2it/ddm2it.h"
#include "fuzz_checks.h"
#include "input/song.h"
#include "input/waveset.h"
#include "pipeline_input.h"
#include "writer/module_writer.h"

using ddm2it::fuzzing::require;

namespace {

bool starts_with(const char* text, std::string_view start) {
    return text != nullptr && std::string_view(text).starts_with(start);
}

// Reads through the interface from a copy of `bytes` that is gone right after.
template <typename Read>
auto read_copy(std::span<const std::uint8_t> bytes, const char* path, int failed_status, Read read) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    int status = -100;
    char* message = nullptr;
    auto* handle = read(copy.data(), copy.size(), path, &status, &message);
    if (!copy.empty()) std::memset(copy.data(), 0xA5, copy.size());
    if (handle == nullptr) {
        require(status == failed_status &&
                starts_with(message, std::string("Could not open ") + path + ": "));
    } else {
        require(status == DDM2IT_OK && message == nullptr);
    }
    ddm2it_free_message(message);
    return handle;
}

// The promises every output keeps; gives its status.
int check_output(const ddm2it_output* output, std::string_view failure_start) {
    require(output != nullptr);
    const int status = ddm2it_output_status(output);
    const char* message = ddm2it_output_message(output);
    require(message != nullptr && ddm2it_output_text(output) != nullptr);
    if (status == DDM2IT_OK) {
        require(message[0] == '\0');
    } else {
        require(ddm2it_output_file_count(output) == 0 && starts_with(message, failure_start));
    }
    return status;
}

std::span<const std::uint8_t> file_of(const ddm2it_output* output, std::size_t index) {
    std::size_t size = 0;
    const unsigned char* data = ddm2it_output_file_data(output, index, &size);
    require(data != nullptr);
    return {data, size};
}

bool has_magic(std::span<const std::uint8_t> file, const char* magic) {
    return file.size() >= 4 && std::memcmp(file.data(), magic, 4) == 0;
}

void check_module(const ddm2it_song* song, const ddm2it_waveset* waveset,
                  std::span<const std::uint8_t> waveset_file, std::span<const std::uint8_t> song_file,
                  int rows) {
    ddm2it_output* output = ddm2it_convert(song, waveset, rows);
    const int status = check_output(output, rows < 0 || rows > 200 ? "Error: " : "Could not ");
    if (rows < 0 || rows > 200) {
        require(status == DDM2IT_INVALID_ARGUMENT);
        ddm2it_output_free(output);
        return;
    }
    require(status == DDM2IT_OK || status == DDM2IT_NOT_CONVERTED || status == DDM2IT_OUTPUT_FAILED);
    // The core, called directly, makes the same module or fails the same way.
    const auto waves = ddm2it::read_waveset(waveset_file);
    const auto tune = ddm2it::read_song(song_file);
    require(waves.ok() && tune.ok());
    std::string lines;
    const auto converted = ddm2it::convert_song("fuzz.mus", *tune, *waves, ddm2it::conversion_options{rows},
                                                ddm2it::append_lines_to(lines));
    require(converted.ok() == (status != DDM2IT_NOT_CONVERTED));
    if (converted.ok()) {
        require(lines == ddm2it_output_text(output));
        const auto file = ddm2it::write_module(*converted);
        require(file.ok() == (status == DDM2IT_OK));
        if (file.ok()) {
            require(ddm2it_output_file_count(output) == 1);
            require(std::strcmp(ddm2it_output_file_name(output, 0), "fuzz.it") == 0);
            const auto bytes = file_of(output, 0);
            require(bytes.size() == file->bytes().size() &&
                    std::memcmp(bytes.data(), file->bytes().data(), bytes.size()) == 0);
            const ddm2it::module& made = *converted;
            require(ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == made.pattern_count &&
                    ddm2it_output_figure(output, DDM2IT_FIGURE_SAMPLES) == made.sample_count &&
                    ddm2it_output_figure(output, DDM2IT_FIGURE_INSTRUMENTS) == made.instrument_count &&
                    ddm2it_output_figure(output, DDM2IT_FIGURE_ROWS_PLAYED) == ddm2it::rows_played(made) &&
                    ddm2it_output_figure(output, DDM2IT_FIGURE_SPEED) == made.initial_speed);
        }
    }
    if (status != DDM2IT_OK) require(ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == 0);
    ddm2it_output_free(output);
}

// The files of an export handed on: each one's name and bytes in turn.
struct handed_files {
    const ddm2it_output* kept;  // the same export, its files kept
    std::size_t next = 0;
};

int compare_file(void* context, const char* name, const unsigned char* data, std::size_t size) {
    auto* files = static_cast<handed_files*>(context);
    const auto expected = file_of(files->kept, files->next);
    require(std::strcmp(name, ddm2it_output_file_name(files->kept, files->next)) == 0);
    require(size == expected.size() && std::memcmp(data, expected.data(), size) == 0);
    ++files->next;
    return 0;
}

// Bytes in memory read through ddm2it_source, in order only.
struct memory_stream {
    std::span<const std::uint8_t> bytes;
    std::size_t next = 0;
};

long long stream_read(void* context, void* into, std::size_t size) {
    auto* stream = static_cast<memory_stream*>(context);
    const std::size_t count = std::min(size, stream->bytes.size() - stream->next);
    if (count > 0) std::memcpy(into, stream->bytes.data() + stream->next, count);
    stream->next += count;
    return static_cast<long long>(count);
}

// What a read from `bytes` through a source in order gives: the same success
// or failure message as `read_bytes`, for a waveset or a song.
template <typename Handle, typename ReadSource, typename Free>
void check_source_read(std::span<const std::uint8_t> bytes, const char* path, const Handle* read_bytes,
                       ReadSource read_source, Free free_handle) {
    memory_stream stream{bytes};
    const ddm2it_source source{&stream, stream_read, nullptr, nullptr, nullptr, -1};
    char* message = nullptr;
    Handle* handle = read_source(&source, path, nullptr, &message);
    require((handle != nullptr) == (read_bytes != nullptr) && (message == nullptr) == (handle != nullptr));
    ddm2it_free_message(message);
    free_handle(handle);
}

void append_text(void* context, const char* text, std::size_t length) {
    static_cast<std::string*>(context)->append(text, length);
}

// The conversion of check_module by ddm2it_convert_lines, from the waveset
// read in place: the same status, message, lines and module.
void check_pieces(const ddm2it_song* song, const ddm2it_waveset* waveset, const ddm2it_waveset* in_place,
                  int rows) {
    ddm2it_output* whole = ddm2it_convert(song, waveset, rows);
    std::string lines;
    ddm2it_output* pieces =
        ddm2it_convert_lines(song, in_place, rows, DDM2IT_FILE_IN_PIECES, append_text, &lines);
    require(ddm2it_output_status(pieces) == ddm2it_output_status(whole));
    require(std::strcmp(ddm2it_output_message(pieces), ddm2it_output_message(whole)) == 0);
    require(std::string_view(ddm2it_output_message(pieces)).ends_with(ddm2it_output_reason(pieces)));
    require(lines == ddm2it_output_text(whole) && ddm2it_output_text(pieces)[0] == '\0');
    require(ddm2it_output_file_count(pieces) == ddm2it_output_file_count(whole));
    if (ddm2it_output_file_count(whole) == 1) {
        const auto expected = file_of(whole, 0);
        require(ddm2it_output_file_size(pieces, 0) == expected.size());
        // Pieces whose size and starts vary with the file's.
        const std::size_t piece = 1 + expected.size() % 997;
        std::vector<std::uint8_t> bytes(expected.size());
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t wanted = std::min(piece, bytes.size() - at);
            require(ddm2it_output_file_read(pieces, 0, at, bytes.data() + at, piece) == wanted);
        }
        require(std::memcmp(bytes.data(), expected.data(), bytes.size()) == 0);
        require(ddm2it_output_make_whole(pieces) == DDM2IT_OK);
        const auto made = file_of(pieces, 0);
        require(made.size() == expected.size() &&
                std::memcmp(made.data(), expected.data(), made.size()) == 0);
    }
    ddm2it_output_free(pieces);
    ddm2it_output_free(whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = ddm2it::fuzzing::split_pipeline_input({data, size});
    ddm2it_waveset* waveset =
        read_copy(input.waveset_file, "fuzz.wst", DDM2IT_WAVESET_FAILED, ddm2it_waveset_read);
    ddm2it_song* song = read_copy(input.song_file, "fuzz.mus", DDM2IT_SONG_FAILED, ddm2it_song_read);
    check_source_read(input.waveset_file, "fuzz.wst", waveset, ddm2it_waveset_read_source,
                      ddm2it_waveset_free);
    check_source_read(input.song_file, "fuzz.mus", song, ddm2it_song_read_source, ddm2it_song_free);

    if (song != nullptr) {
        ddm2it_output* listing = ddm2it_list(song);
        require(check_output(listing, "") == DDM2IT_OK && ddm2it_output_file_count(listing) == 0);
        ddm2it_output_free(listing);
    }
    if (waveset != nullptr) {
        ddm2it_output* waves = ddm2it_export_waves(waveset);
        if (check_output(waves, "Could not open ") == DDM2IT_OK) {
            const std::size_t count = ddm2it_output_file_count(waves);
            require(count >= 1 && std::strcmp(ddm2it_output_file_name(waves, count - 1), "waves.sf2") == 0);
            for (std::size_t i = 0; i < count; ++i) require(has_magic(file_of(waves, i), "RIFF"));
            require(ddm2it_output_file_name(waves, count) == nullptr);
            // Handed on as they are made, the same files in the same order.
            handed_files files{waves};
            ddm2it_output* each = ddm2it_export_waves_each(waveset, compare_file, &files);
            require(ddm2it_output_status(each) == DDM2IT_OK && files.next == count &&
                    ddm2it_output_file_count(each) == 0);
            ddm2it_output_free(each);
        }
        ddm2it_output_free(waves);
    }
    if (song != nullptr && waveset != nullptr) {
        ddm2it_output* midi = ddm2it_midi(song, waveset);
        if (check_output(midi, "Could not open fuzz.mid: ") == DDM2IT_OK) {
            require(ddm2it_output_file_count(midi) == 1 && has_magic(file_of(midi, 0), "MThd"));
            require(std::strcmp(ddm2it_output_file_name(midi, 0), "fuzz.mid") == 0);
        }
        ddm2it_output_free(midi);
        // Rows from the input's length: mostly chosen, sometimes forced, now and then refused.
        const int rows = size % 4 == 0 ? 0 : static_cast<int>(size % 203) - 1;
        check_module(song, waveset, input.waveset_file, input.song_file, rows);
        std::vector<std::uint8_t> kept(input.waveset_file.begin(), input.waveset_file.end());
        ddm2it_waveset* in_place =
            ddm2it_waveset_read_in_place(kept.data(), kept.size(), "fuzz.wst", nullptr, nullptr);
        require(in_place != nullptr);
        check_pieces(song, waveset, in_place, rows);
        ddm2it_waveset_free(in_place);
    }
    ddm2it_song_free(song);
    ddm2it_waveset_free(waveset);
    return 0;
}
