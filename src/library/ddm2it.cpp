// The C interface of libddm2it over the core: the readers, the listing, the
// conversion and the writers. Nothing here touches a file or the console, and
// nothing is kept between calls: each call's results live in the object it
// gives. No C++ exception leaves a call; running out of memory becomes the
// status and the message the command line gives for it.
#include "ddm2it/ddm2it.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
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
    // A module whose file is made as it is read: the file laid out but for
    // the samples' points, which refer into the module's samples, which refer
    // into the waves.
    struct pieced_module {
        ddm2it::module source;
        ddm2it::module_file file;
    };

    // A file made: its name and its bytes, or the module they are made from.
    struct file {
        std::string name;
        ddm2it::byte_buffer bytes;
        std::unique_ptr<pieced_module> pieces;
    };

    int status = DDM2IT_OK;
    std::string message;
    std::string reason;  // the message's reason alone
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

// Why an export ends when its caller stops it.
constexpr const char* export_stopped_reason = "the export was stopped";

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
// there is no memory for an output at all. The reason alone is then
// out_of_memory_reason, or none when the message is empty.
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
            if (!output->message.empty()) output->reason = out_of_memory_reason;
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

void fail_with(ddm2it_output& output, int status, std::string message, std::string_view reason) {
    output.status = status;
    output.message = std::move(message);
    output.reason = reason;
    output.files.clear();
}

// A line sink over a caller's callback: each line handed on with its newline.
line_sink lines_to(ddm2it_text_callback lines, void* context) {
    if (lines == nullptr) return [](std::string_view) {};
    return [lines, context, line = std::string()](std::string_view text) mutable {
        line.assign(text);
        line += '\n';
        lines(context, line.c_str(), line.size());
    };
}

// The song as a module, as ddm2it_convert and ddm2it_convert_lines describe:
// the per-track lines to `track_lines`.
ddm2it_output* convert(const ddm2it_song* song, const ddm2it_waveset* waveset, int rows, int file_form,
                       const std::function<line_sink(ddm2it_output&)>& track_lines) {
    if (song == nullptr) return refused("song is NULL");
    if (waveset == nullptr) return refused("waveset is NULL");
    if (rows < 0 || rows > 200) {
        return make_output(
            [&](ddm2it_output& output) {
                const std::string reason = invalid_rows_reason(std::to_string(rows));
                fail_with(output, DDM2IT_INVALID_ARGUMENT, "Error: " + reason, reason);
            },
            DDM2IT_INVALID_ARGUMENT, [] { return std::string(); });
    }
    if (file_form != DDM2IT_WHOLE_FILE && file_form != DDM2IT_FILE_IN_PIECES) {
        return refused("file_form is neither DDM2IT_WHOLE_FILE nor DDM2IT_FILE_IN_PIECES");
    }
    const std::string& path = song->path;
    return make_output(
        [&](ddm2it_output& output) {
            result<module> converted = convert_song(display_name_of(path), song->source, waveset->waves,
                                                    conversion_options{rows}, track_lines(output));
            if (!converted) {
                return fail_with(output, DDM2IT_NOT_CONVERTED, could_not_convert(path, converted.reason()),
                                 converted.reason());
            }
            const std::string name = with_extension(display_name_of(path), ".it");
            const auto write_failed = [&](const std::string& reason) {
                fail_with(output, DDM2IT_OUTPUT_FAILED, could_not_write(derive_output_path(path), reason),
                          reason);
            };
            // A module's summary and figures, once its file has been made.
            const auto describe = [&](const module& made) {
                output.summary = summary_of(made);
                output.figures = {made.pattern_count,
                                  made.patterns.empty() ? 0 : made.patterns.front().channels,
                                  made.sample_count,
                                  made.instrument_count,
                                  static_cast<int>(rows_played(made)),
                                  made.initial_speed};
            };
            if (file_form == DDM2IT_WHOLE_FILE) {
                result<byte_buffer> file = write_module(*converted);
                if (!file) return write_failed(file.reason());
                describe(*converted);
                output.files.push_back({name, std::move(*file), nullptr});
                return;
            }
            auto pieces = std::make_unique<ddm2it_output::pieced_module>();
            pieces->source = std::move(*converted);
            result<module_file> file = write_module_leaving_points(pieces->source);
            if (!file) return write_failed(file.reason());
            describe(pieces->source);
            pieces->file = std::move(*file);
            output.files.push_back({name, {}, std::move(pieces)});
        },
        DDM2IT_NOT_CONVERTED, [&] { return not_enough_memory(path); });
}

// A byte_source over a caller's callbacks.
byte_source source_of(const ddm2it_source& given) {
    // What a callback gave, for at most `wanted` bytes: more is the source's
    // fault, and reads as a failure to read.
    const auto checked_count = [given](long long got, std::size_t wanted) -> result<std::size_t> {
        constexpr const char* read_failed = "Input/output error";
        if (got >= 0 && static_cast<unsigned long long>(got) <= wanted) return static_cast<std::size_t>(got);
        const char* reason = got < 0 && given.error != nullptr ? given.error(given.context) : nullptr;
        return fail(reason != nullptr && reason[0] != '\0' ? reason : read_failed);
    };
    byte_source source{[given, checked_count](std::span<std::uint8_t> into) {
                           return checked_count(given.read(given.context, into.data(), into.size()),
                                                into.size());
                       },
                       std::nullopt};
    if (given.size >= 0) source.size = static_cast<std::uint64_t>(given.size);
    if (given.read_ahead != nullptr && given.skip != nullptr) {
        source.read_ahead = [given, checked_count](std::span<std::uint8_t> into, std::uint64_t ahead) {
            return checked_count(given.read_ahead(given.context, into.data(), into.size(), ahead),
                                 into.size());
        };
        source.skip = [given](std::uint64_t count) { given.skip(given.context, count); };
    }
    return source;
}

// Reads a file's record from `source` with `reader(byte_source&)` into a new
// handle, as ddm2it_waveset_read_source and ddm2it_song_read_source describe.
template <typename Handle, typename Reader>
Handle* read_source(const ddm2it_source* source, const char* path, int* status, char** message,
                    int failed_status, Reader reader) {
    if (path != nullptr && (source == nullptr || source->read == nullptr)) {
        try {
            report(status, message, DDM2IT_INVALID_ARGUMENT,
                   invalid_argument(source == nullptr ? "source is NULL" : "source has no read"));
        } catch (const std::bad_alloc&) {
            report(status, message, DDM2IT_INVALID_ARGUMENT, {});
        }
        return nullptr;
    }
    // No bytes are given: the reader takes them from the source.
    return read_handle<Handle>(nullptr, 0, path, status, message, failed_status,
                               [source, reader](std::span<const std::uint8_t>) {
                                   byte_source from = source_of(*source);
                                   return reader(from);
                               });
}

// The waves as ddm2it_export_waves makes them, each file handed to
// `take(output, name, bytes)` as it is made, which gives whether to go on.
template <typename Take>
ddm2it_output* export_waves(const ddm2it_waveset* waveset, Take take) {
    if (waveset == nullptr) return refused("waveset is NULL");
    // The name of the file being made when memory runs out, for the message.
    std::string making;
    return make_output(
        [&](ddm2it_output& output) {
            const auto taken = [&](result<byte_buffer>& file) {
                if (!file) {
                    fail_with(output, DDM2IT_OUTPUT_FAILED, could_not_open(making, file.reason()),
                              file.reason());
                    return false;
                }
                if (take(output, making, std::move(*file))) return true;
                fail_with(output, DDM2IT_OUTPUT_FAILED, could_not_open(making, export_stopped_reason),
                          export_stopped_reason);
                return false;
            };
            std::vector<exported_wave> exported;
            exported.reserve(waveset->waves.waves.size());
            for (const wave& source : waveset->waves.waves) exported.push_back(export_wave(source));
            for (std::size_t i = 0; i < exported.size(); ++i) {
                making = wave_file_name(i, exported[i].name);
                result<byte_buffer> file = write_wav(exported[i]);
                if (!taken(file)) return;
            }
            making = soundfont_file_name;
            result<byte_buffer> bank = write_soundfont(exported, display_name_of(waveset->path));
            taken(bank);
        },
        DDM2IT_OUTPUT_FAILED,
        [&] { return could_not_open(making.empty() ? waveset->path : making, out_of_memory_reason); });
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

ddm2it_waveset* ddm2it_waveset_read_in_place(void* data, size_t size, const char* path, int* status,
                                             char** message) {
    // The caller keeps the bytes: the waves' keeper holds nothing.
    return read_handle<ddm2it_waveset>(
        data, size, path, status, message, DDM2IT_WAVESET_FAILED,
        [data](std::span<const std::uint8_t> bytes) {
            return read_waveset_in_place({static_cast<std::uint8_t*>(data), bytes.size()}, nullptr);
        });
}

ddm2it_waveset* ddm2it_waveset_read_source(const ddm2it_source* source, const char* path, int* status,
                                           char** message) {
    return read_source<ddm2it_waveset>(source, path, status, message, DDM2IT_WAVESET_FAILED,
                                       [](byte_source& from) { return read_waveset(from); });
}

ddm2it_song* ddm2it_song_read_source(const ddm2it_source* source, const char* path, int* status,
                                     char** message) {
    return read_source<ddm2it_song>(source, path, status, message, DDM2IT_SONG_FAILED,
                                    [](byte_source& from) { return read_song(from); });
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
    return convert(song, waveset, rows, DDM2IT_WHOLE_FILE,
                   [](ddm2it_output& output) { return append_lines_to(output.text); });
}

ddm2it_output* ddm2it_convert_lines(const ddm2it_song* song, const ddm2it_waveset* waveset, int rows,
                                    int file_form, ddm2it_text_callback lines, void* context) {
    return convert(song, waveset, rows, file_form,
                   [lines, context](ddm2it_output&) { return lines_to(lines, context); });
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

ddm2it_output* ddm2it_list_lines(const ddm2it_song* song, ddm2it_text_callback text, void* context) {
    if (song == nullptr) return refused("song is NULL");
    if (text == nullptr) return refused("text is NULL");
    return make_output(
        [&](ddm2it_output&) {
            list_events(song->source,
                        [&](std::string_view block) { text(context, block.data(), block.size()); });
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
                                 could_not_open(with_extension(path, ".mid"), file.reason()), file.reason());
            output.files.push_back(
                {with_extension(display_name_of(path), ".mid"), std::move(*file), nullptr});
        },
        DDM2IT_OUTPUT_FAILED,
        [&] { return could_not_open(with_extension(path, ".mid"), out_of_memory_reason); });
}

ddm2it_output* ddm2it_export_waves(const ddm2it_waveset* waveset) {
    return export_waves(waveset, [](ddm2it_output& output, const std::string& name, byte_buffer&& file) {
        output.files.push_back({name, std::move(file), nullptr});
        return true;
    });
}

ddm2it_output* ddm2it_export_waves_each(const ddm2it_waveset* waveset, ddm2it_file_callback file,
                                        void* context) {
    if (file == nullptr) return refused("file is NULL");
    return export_waves(waveset,
                        [file, context](ddm2it_output&, const std::string& name, byte_buffer&& bytes) {
                            const std::span<const std::uint8_t> data = bytes.bytes();
                            return file(context, name.c_str(), data.data(), data.size()) == 0;
                        });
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
    const bool whole = file != nullptr && !file->pieces;
    if (size != nullptr) *size = whole ? file->bytes.bytes().size() : 0;
    return whole ? file->bytes.bytes().data() : nullptr;
}

const char* ddm2it_output_reason(const ddm2it_output* output) {
    return output == nullptr ? "" : output->reason.c_str();
}

size_t ddm2it_output_file_size(const ddm2it_output* output, size_t index) {
    const ddm2it_output::file* file = file_at(output, index);
    if (file == nullptr) return 0;
    return file->pieces ? file->pieces->file.buffer.bytes().size() : file->bytes.bytes().size();
}

size_t ddm2it_output_file_read(const ddm2it_output* output, size_t index, size_t offset, void* into,
                               size_t size) {
    const std::size_t file_size = ddm2it_output_file_size(output, index);
    if (into == nullptr || offset >= file_size) return 0;
    const std::size_t count = std::min(size, file_size - offset);
    const ddm2it_output::file& file = *file_at(output, index);
    const std::span<std::uint8_t> to(static_cast<std::uint8_t*>(into), count);
    if (file.pieces) {
        module_file_bytes(file.pieces->file, offset, to);
    } else {
        std::memcpy(to.data(), file.bytes.bytes().data() + offset, count);
    }
    return count;
}

int ddm2it_output_make_whole(ddm2it_output* output) {
    if (output == nullptr) return DDM2IT_INVALID_ARGUMENT;
    for (ddm2it_output::file& file : output->files) {
        if (!file.pieces) continue;
        make_points_in_place(file.pieces->file);
        file.bytes = std::move(file.pieces->file.buffer);
        file.pieces.reset();
    }
    return DDM2IT_OK;
}

void ddm2it_output_free(ddm2it_output* output) {
    delete output;
}

}  // extern "C"
