// The C interface of libddm2it over the core: the readers, the listing, the
// conversion and the writers. Nothing here touches a file or the console, and
// nothing is kept between calls: each call's results live in the object it
// gives. No C++ exception leaves a call; running out of memory becomes the
// status and the message the command line gives for it.
#include "ddm2it/ddm2it.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/names.h"
#include "common/result.h"
#include "convert/convert.h"
#include "convert/summary.h"
#include "input/song.h"
#include "input/waveset.h"
#include "listing/listing.h"
#include "midi/midi_writer.h"
#include "wave_export/exported_wave.h"
#include "wave_export/soundfont_file.h"
#include "wave_export/wav_file.h"
#include "writer/module_writer.h"

// The objects behind the interface's handles. A read object keeps the path it
// was read under, for the messages, titles and names of what is made from it.
struct ddm2it_waveset {
    ddm2it::waveset waves;
    std::string path;
};

struct ddm2it_song {
    ddm2it::song source;
    std::string path;
};

struct ddm2it_output {
    // A file made: its name and its bytes.
    struct file {
        std::string name;
        ddm2it::byte_buffer bytes;
    };

    int status = DDM2IT_OK;
    std::string message;
    std::string text;
    std::string summary;
    // A converted module's figures, by DDM2IT_FIGURE_ number; empty otherwise.
    std::vector<int> figures;
    std::vector<file> files;
};

namespace ddm2it {

namespace {

// The interface's statuses are the command line's exit statuses.
static_assert(DDM2IT_SONG_FAILED == 1 && DDM2IT_NOT_CONVERTED == 2 && DDM2IT_OUTPUT_FAILED == 3 &&
              DDM2IT_WAVESET_FAILED == 11 && DDM2IT_INVALID_ARGUMENT == -1);

// A copy of `text` for the caller, freed with ddm2it_free_message; null when
// there is no memory for it.
char* message_copy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Tells the caller of a read how it went, through the pointers it gave.
void report(int* status, char** message, int value, const std::string& text) {
    if (status != nullptr) *status = value;
    if (message != nullptr) *message = value == DDM2IT_OK ? nullptr : message_copy(text);
}

std::string invalid_argument(std::string_view what) {
    return "Error: invalid argument: " + std::string(what);
}

// Reads a file's record with `reader` into a new handle of type `Handle`, as
// ddm2it_waveset_read and ddm2it_song_read describe, failing with
// `failed_status`. The caller's bytes are copied where the record keeps them.
template <typename Handle, typename Reader>
Handle* read_handle(const void* data, std::size_t size, const char* path, int* status, char** message,
                    int failed_status, Reader reader) {
    const bool refused = path == nullptr || (data == nullptr && size != 0);
    try {
        if (refused) {
            report(status, message, DDM2IT_INVALID_ARGUMENT,
                   invalid_argument(path == nullptr ? "path is NULL" : "data is NULL"));
            return nullptr;
        }
        const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
        auto record = reader(bytes);
        if (!record) {
            report(status, message, failed_status, could_not_open(path, record.reason()));
            return nullptr;
        }
        Handle* handle = new Handle{std::move(*record), path};
        report(status, message, DDM2IT_OK, {});
        return handle;
    } catch (const std::bad_alloc&) {
        const int why = refused ? DDM2IT_INVALID_ARGUMENT : failed_status;
        try {
            report(status, message, why,
                   refused ? std::string() : could_not_open(path, out_of_memory_reason));
        } catch (const std::bad_alloc&) {
            report(status, message, why, {});  // the status alone: no room for the words
        }
        return nullptr;
    }
}

// Makes an output with `make(ddm2it_output&)`, which fills it in. Running out
// of memory while it does gives `fallback_status` and the message
// `out_of_memory()` makes, in an output without text or files; null only when
// there is no memory for an output at all.
template <typename Make, typename OutOfMemory>
ddm2it_output* make_output(Make make, int fallback_status, OutOfMemory out_of_memory) {
    ddm2it_output* output = new (std::nothrow) ddm2it_output;
    if (output == nullptr) return nullptr;
    try {
        make(*output);
    } catch (const std::bad_alloc&) {
        *output = ddm2it_output{};
        output->status = fallback_status;
        try {
            output->message = out_of_memory();
        } catch (const std::bad_alloc&) {
            // The status alone tells what happened.
        }
    }
    return output;
}

// An output that refuses its arguments.
ddm2it_output* refused(std::string_view what) {
    return make_output(
        [&](ddm2it_output& output) {
            output.status = DDM2IT_INVALID_ARGUMENT;
            output.message = invalid_argument(what);
        },
        DDM2IT_INVALID_ARGUMENT, [] { return std::string(); });
}

void fail_with(ddm2it_output& output, int status, std::string message) {
    output.status = status;
    output.message = std::move(message);
    output.files.clear();
}

const ddm2it_output::file* file_at(const ddm2it_output* output, std::size_t index) {
    if (output == nullptr || index >= output->files.size()) return nullptr;
    return &output->files[index];
}

}  // namespace

}  // namespace ddm2it

using namespace ddm2it;

extern "C" {

const char* ddm2it_version_string(void) {
    return DDM2IT_VERSION;
}

ddm2it_waveset* ddm2it_waveset_read(const void* data, size_t size, const char* path, int* status,
                                    char** message) {
    return read_handle<ddm2it_waveset>(
        data, size, path, status, message, DDM2IT_WAVESET_FAILED,
        [](std::span<const std::uint8_t> bytes) { return read_waveset(bytes); });
}

ddm2it_song* ddm2it_song_read(const void* data, size_t size, const char* path, int* status, char** message) {
    return read_handle<ddm2it_song>(data, size, path, status, message, DDM2IT_SONG_FAILED,
                                    [](std::span<const std::uint8_t> bytes) { return read_song(bytes); });
}

void ddm2it_waveset_free(ddm2it_waveset* waveset) {
    delete waveset;
}

void ddm2it_song_free(ddm2it_song* song) {
    delete song;
}

void ddm2it_free_message(char* message) {
    std::free(message);
}

ddm2it_output* ddm2it_convert(const ddm2it_song* song, const ddm2it_waveset* waveset, int rows) {
    if (song == nullptr) return refused("song is NULL");
    if (waveset == nullptr) return refused("waveset is NULL");
    if (rows < 0 || rows > 200) {
        return make_output(
            [&](ddm2it_output& output) {
                fail_with(output, DDM2IT_INVALID_ARGUMENT,
                          "Error: " + invalid_rows_reason(std::to_string(rows)));
            },
            DDM2IT_INVALID_ARGUMENT, [] { return std::string(); });
    }
    const std::string& path = song->path;
    return make_output(
        [&](ddm2it_output& output) {
            result<module> converted = convert_song(display_name_of(path), song->source, waveset->waves,
                                                    conversion_options{rows}, append_lines_to(output.text));
            if (!converted)
                return fail_with(output, DDM2IT_NOT_CONVERTED, could_not_convert(path, converted.reason()));
            result<byte_buffer> file = write_module(*converted);
            if (!file) {
                return fail_with(output, DDM2IT_OUTPUT_FAILED,
                                 could_not_write(derive_output_path(path), file.reason()));
            }
            output.summary = summary_of(*converted);
            const module& made = *converted;
            output.figures = {made.pattern_count,
                              made.patterns.empty() ? 0 : made.patterns.front().channels,
                              made.sample_count,
                              made.instrument_count,
                              static_cast<int>(rows_played(made)),
                              made.initial_speed};
            output.files.push_back({with_extension(display_name_of(path), ".it"), std::move(*file)});
        },
        DDM2IT_NOT_CONVERTED, [&] { return not_enough_memory(path); });
}

ddm2it_output* ddm2it_list(const ddm2it_song* song) {
    if (song == nullptr) return refused("song is NULL");
    return make_output(
        [&](ddm2it_output& output) {
            list_events(song->source, [&](std::string_view block) { output.text += block; });
        },
        DDM2IT_OUTPUT_FAILED,
        [] { return std::string("Could not write the listing: ") + out_of_memory_reason; });
}

ddm2it_output* ddm2it_midi(const ddm2it_song* song, const ddm2it_waveset* waveset) {
    if (song == nullptr) return refused("song is NULL");
    if (waveset == nullptr) return refused("waveset is NULL");
    const std::string& path = song->path;
    return make_output(
        [&](ddm2it_output& output) {
            result<byte_buffer> file = write_midi(song->source, waveset->waves);
            if (!file)
                return fail_with(output, DDM2IT_OUTPUT_FAILED,
                                 could_not_open(with_extension(path, ".mid"), file.reason()));
            output.files.push_back({with_extension(display_name_of(path), ".mid"), std::move(*file)});
        },
        DDM2IT_OUTPUT_FAILED,
        [&] { return could_not_open(with_extension(path, ".mid"), out_of_memory_reason); });
}

ddm2it_output* ddm2it_export_waves(const ddm2it_waveset* waveset) {
    if (waveset == nullptr) return refused("waveset is NULL");
    // The name of the file being made when memory runs out, for the message.
    std::string making;
    return make_output(
        [&](ddm2it_output& output) {
            std::vector<exported_wave> exported;
            exported.reserve(waveset->waves.waves.size());
            for (const wave& source : waveset->waves.waves) exported.push_back(export_wave(source));
            for (std::size_t i = 0; i < exported.size(); ++i) {
                making = wave_file_name(i, exported[i].name);
                result<byte_buffer> file = write_wav(exported[i]);
                if (!file)
                    return fail_with(output, DDM2IT_OUTPUT_FAILED, could_not_open(making, file.reason()));
                output.files.push_back({making, std::move(*file)});
            }
            making = soundfont_file_name;
            result<byte_buffer> bank = write_soundfont(exported, display_name_of(waveset->path));
            if (!bank) return fail_with(output, DDM2IT_OUTPUT_FAILED, could_not_open(making, bank.reason()));
            output.files.push_back({making, std::move(*bank)});
        },
        DDM2IT_OUTPUT_FAILED,
        [&] { return could_not_open(making.empty() ? waveset->path : making, out_of_memory_reason); });
}

int ddm2it_output_status(const ddm2it_output* output) {
    return output == nullptr ? DDM2IT_INVALID_ARGUMENT : output->status;
}

const char* ddm2it_output_message(const ddm2it_output* output) {
    return output == nullptr ? "" : output->message.c_str();
}

const char* ddm2it_output_text(const ddm2it_output* output) {
    return output == nullptr ? "" : output->text.c_str();
}

const char* ddm2it_output_summary(const ddm2it_output* output) {
    return output == nullptr ? "" : output->summary.c_str();
}

int ddm2it_output_figure(const ddm2it_output* output, int which) {
    if (output == nullptr || which < 0 || static_cast<std::size_t>(which) >= output->figures.size()) return 0;
    return output->figures[static_cast<std::size_t>(which)];
}

size_t ddm2it_output_file_count(const ddm2it_output* output) {
    return output == nullptr ? 0 : output->files.size();
}

const char* ddm2it_output_file_name(const ddm2it_output* output, size_t index) {
    const ddm2it_output::file* file = file_at(output, index);
    return file == nullptr ? nullptr : file->name.c_str();
}

const unsigned char* ddm2it_output_file_data(const ddm2it_output* output, size_t index, size_t* size) {
    const ddm2it_output::file* file = file_at(output, index);
    if (size != nullptr) *size = file == nullptr ? 0 : file->bytes.bytes().size();
    return file == nullptr ? nullptr : file->bytes.bytes().data();
}

void ddm2it_output_free(ddm2it_output* output) {
    delete output;
}

}  // extern "C"
