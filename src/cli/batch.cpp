#include "cli/batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "cli/console.h"
#include "cli/conversion.h"
#include "cli/exit_status.h"
#include "cli/midi_export.h"
#include "cli/paths.h"
#include "cli/song_tree.h"
#include "system/system.h"

namespace ddm2it {

namespace fs = std::filesystem;

namespace {

// More patterns than Impulse Tracker itself holds.
constexpr std::int32_t most_patterns_everywhere = 200;

// A waveset that several songs may share, read by whichever needs it first.
struct waveset_slot {
    std::once_flag loaded;
    std::optional<result<loaded_waveset>> record;
};

const result<loaded_waveset>& waveset_in(waveset_slot& slot, const std::string& path) {
    std::call_once(slot.loaded, [&] { slot.record.emplace(load_waveset_file(path)); });
    return *slot.record;
}

struct batch_song {
    std::string path;
    std::string output_path;
    std::string waveset_path;
    // Whether the waveset was named (-w) or found beside the song; else the
    // song is read first, and a song that cannot be read is its failure.
    bool waveset_found = true;
    waveset_slot* waves = nullptr;
    std::string midi_path;  // empty without -m
    // The folders to make, when missing, before the module and the MIDI file
    // are written: those below -d and -m of a song found in a subfolder of
    // its directory argument; empty when there is none to make.
    std::string output_folder;
    std::string midi_folder;
    // Not empty: no song, but the message for a directory argument that could
    // not be read or held no song, printed in its place (status 1).
    std::string failure;
};

// What a song of the batch prints, and its status.
struct song_report {
    int status = 0;
    std::vector<std::string> lines;  // without line ends; printed through printable()
    std::exception_ptr error;
};

// `text` as it is printed: each control character (a line end or a tab in a
// file's name) shown as an escape, \n, \r, \t or \xHH, so that every line
// printed is one line. The files' names are left as they are.
std::string printable(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xf];
        }
    }
    return shown;
}

// Prints `line` and a line end, its control characters escaped.
void print_printable(std::string_view line) {
    std::fputs(printable(line).c_str(), stdout);
    std::fputc('\n', stdout);
}

// The module of the song at `place`: beside the song, or in `directory` at
// the song's path below its directory argument.
std::string output_path_in(const std::optional<std::string>& directory, const song_place& place) {
    if (!directory) return derive_output_path(place.path);
    return path_in_directory(*directory, derive_output_path(place.below));
}

// The folder under `directory` that a file at the path below `below` goes into,
// when that is a subfolder of it; else empty.
std::string folder_below(const std::optional<std::string>& directory, std::string_view below) {
    const auto separator = last_separator(below);
    if (!directory || separator == std::string_view::npos) return {};
    return path_in_directory(*directory, below.substr(0, separator));
}

// The waveset of the songs in `directory` (as typed): its waves.wst in any
// case, looked up once per directory; nothing when there is none.
const std::optional<std::string>& waveset_beside(
    std::string_view directory, std::map<std::string, std::optional<std::string>, std::less<>>& found) {
    auto place = found.find(directory);
    if (place == found.end())
        place = found.emplace(std::string(directory), default_waveset_in(directory)).first;
    return place->second;
}

// The songs in order, each with its output, its waveset and its MIDI file.
std::vector<batch_song> plan_songs(const command_line& line, std::map<std::string, waveset_slot>& wavesets) {
    std::vector<batch_song> songs;
    std::map<std::string, std::optional<std::string>, std::less<>> wavesets_by_directory;
    for (const std::string& argument : line.songs) {
        for (song_place& place : songs_of_argument(argument)) {
            batch_song entry;
            if (!place.failure.empty()) {
                entry.path = std::move(place.path);
                entry.failure = std::move(place.failure);
                songs.push_back(std::move(entry));
                continue;
            }
            entry.output_path = output_path_in(line.directory, place);
            if (line.waveset_given) {
                entry.waveset_path = line.waveset_path;
            } else {
                const std::string_view directory = directory_of(place.path);
                const std::optional<std::string>& beside = waveset_beside(directory, wavesets_by_directory);
                // The default name, which opening then reports as missing.
                entry.waveset_path = beside.value_or(std::string(directory) + default_waveset_path);
                entry.waveset_found = beside.has_value();
            }
            entry.waves = &wavesets[normal_path(entry.waveset_path)];
            if (line.midi_path) entry.midi_path = midi_path_in(*line.midi_path, place.below);
            entry.output_folder = folder_below(line.directory, place.below);
            entry.midi_folder = folder_below(line.midi_path, place.below);
            entry.path = std::move(place.path);
            songs.push_back(std::move(entry));
        }
    }
    return songs;
}

// The first two songs whose modules (when `modules`) or MIDI files would be
// one file, if any.
std::optional<std::string> output_clash(const std::vector<batch_song>& songs, bool modules) {
    std::map<std::string, const batch_song*> by_output;
    for (const batch_song& entry : songs) {
        for (const std::string* output : {modules ? &entry.output_path : nullptr, &entry.midi_path}) {
            if (output == nullptr || output->empty()) continue;
            const auto [place, added] = by_output.try_emplace(normal_path(*output), &entry);
            if (!added)
                return place->second->path + " and " + entry.path + " would both be written to " + *output;
        }
    }
    return std::nullopt;
}

// Every file that the batch reads; no song's module may replace one.
std::vector<file_identity> input_identities(const std::vector<batch_song>& songs) {
    std::vector<file_identity> inputs;
    for (const batch_song& entry : songs) {
        if (!entry.failure.empty()) continue;
        for (const std::string* path : {&entry.path, &entry.waveset_path}) {
            if (const auto identity = identity_of(*path)) inputs.push_back(*identity);
        }
    }
    return inputs;
}

// A song's failure, whose message names the song.
song_report failed(int status, const std::string& message) {
    return {status, {message}, nullptr};
}

// A song's failure whose message is about another file (its waveset, its
// module, a folder): named after the song, the message following with its
// first letter made small ("Could not convert SONG: could not open ...").
song_report failed_for(const batch_song& entry, int status, std::string message) {
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z')
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    return failed(status, "Could not convert " + entry.path + ": " + message);
}

// A song's loaded files, or why they could not be loaded.
struct batch_inputs {
    const loaded_waveset* waves = nullptr;
    std::optional<loaded_song> source;
    int status = 0;
    std::string message;  // "Could not open FILE: reason"
    bool about_the_song = false;
};

// Loads the waveset and then the song of `entry`; the song first where no
// waveset was found for it, so that a song that cannot be read is its fault.
batch_inputs load_inputs(const batch_song& entry) {
    batch_inputs loaded;
    const auto song_failed = [&](const failure& why) {
        loaded.status = status_song_failed;
        loaded.message = why.reason;
        loaded.about_the_song = true;
        return std::move(loaded);
    };
    std::optional<result<loaded_song>> source;
    if (!entry.waveset_found) {
        source.emplace(load_song_file(entry.path));
        if (!*source) return song_failed(source->error());
    }
    const auto& waves = waveset_in(*entry.waves, entry.waveset_path);
    if (!waves) {
        loaded.status = status_waveset_failed;
        loaded.message = waves.reason();
        return loaded;
    }
    if (!source) source.emplace(load_song_file(entry.path));
    if (!*source) return song_failed(source->error());
    loaded.waves = &*waves;
    loaded.source.emplace(std::move(**source));
    return loaded;
}

// Creates the output directory `directory` names, if any and if missing. A
// failure's reason is the whole message.
checked make_directory(const std::optional<std::string>& directory) {
    if (!directory || directory->empty()) return {};
    std::error_code error;
    fs::create_directories(file_path(*directory), error);
    if (!error && !fs::is_directory(file_path(*directory), error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) return fail("Could not create " + *directory + ": " + error_code_text(error));
    return {};
}

// Writes the MIDI file of a song of the batch, in its folder, made if missing.
checked write_batch_midi(const batch_song& entry, const loaded_song& source, const loaded_waveset& waves,
                         const std::vector<file_identity>& inputs,
                         const std::optional<std::string>& module_path) {
    if (const checked made = make_directory(entry.midi_folder); !made) return made;
    return write_midi_file(entry.midi_path, *source.handle, *waves.handle, inputs, module_path);
}

song_report convert_one(const command_line& line, const batch_song& entry,
                        const std::vector<file_identity>& inputs) {
    if (!entry.failure.empty()) return failed(status_song_failed, entry.failure);
    if (line.no_clobber) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(file_path(entry.output_path), error))) {
            // Only a file can be a module converted before.
            if (!fs::is_regular_file(fs::status(file_path(entry.output_path), error))) {
                return failed_for(entry, status_output_failed,
                                  could_not_open(entry.output_path, "it is not a regular file"));
            }
            if (line.quiet) return {};
            return {0, {entry.path + ": skipped, " + entry.output_path + " exists"}, nullptr};
        }
    }
    const batch_inputs loaded = load_inputs(entry);
    if (!loaded.source) {
        if (loaded.about_the_song) return failed(loaded.status, loaded.message);
        return failed_for(entry, loaded.status, loaded.message);
    }
    const loaded_song& source = *loaded.source;
    const loaded_waveset& waves = *loaded.waves;
    if (names_an_input(entry.output_path, inputs)) {
        return failed_for(entry, status_output_failed,
                          could_not_open(entry.output_path, "it is the input file"));
    }
    if (!entry.midi_path.empty()) {
        const checked written = write_batch_midi(entry, source, waves, inputs, entry.output_path);
        if (!written) return failed_for(entry, status_output_failed, written.reason());
    }
    // The per-track lines are left out in batch mode.
    const auto converted = convert_loaded(source, waves, line.rows_per_pattern, nullptr);
    if (!converted) return failed(status_not_converted, converted.reason());
    if (const checked made = make_directory(entry.output_folder); !made)
        return failed_for(entry, status_output_failed, made.reason());
    if (const checked written = write_module_file(entry.output_path, **converted, waves, entry.waveset_path);
        !written) {
        return failed_for(entry, write_failure_status(waves), written.reason());
    }
    if (line.quiet) return {};
    song_report report{
        0, {entry.path + " -> " + entry.output_path + ": " + ddm2it_output_summary(converted->get())}, nullptr};
    const int pattern_count = ddm2it_output_figure(converted->get(), DDM2IT_FIGURE_PATTERNS);
    if (pattern_count > most_patterns_everywhere) {
        // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) on
        // a chain of string concatenations starting from a literal here.
        std::string note = "(";
        note += std::to_string(pattern_count);
        note += " patterns: Impulse Tracker and libopenmpt 0.6 play only the first 200/240; try -r 128)";
        report.lines.push_back(std::move(note));
    }
    return report;
}

// The count of songs done, kept on one line of standard error while it is a
// terminal, and cleared away when the batch ends.
class progress_line {
  public:
    explicit progress_line(std::size_t total) : total_(total), shown_(standard_error_is_terminal()) {}
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { clear(); }

    void show(std::size_t done) {
        if (!shown_) return;
        clear();
        width_ = std::fprintf(stderr, "%zu/%zu songs", done, total_);
        std::fflush(stderr);
    }
    // Takes the count away, so that a line printed on the same terminal starts clean.
    void clear() {
        if (!shown_ || width_ <= 0) return;
        std::fprintf(stderr, "\r%*s\r", width_, "");
        std::fflush(stderr);
        width_ = 0;
    }

  private:
    std::size_t total_;
    bool shown_;
    int width_ = 0;
};

int list_batch(const std::vector<batch_song>& songs) {
    const std::vector<file_identity> inputs = input_identities(songs);
    int status = 0;
    bool first = true;
    for (const batch_song& entry : songs) {
        // Headed as head(1) heads several files.
        if (!first) std::fputc('\n', stdout);
        print_printable("==> " + entry.path + " <==");
        first = false;
        int song_status = 0;
        if (!entry.failure.empty()) {
            print_printable(entry.failure);
            song_status = status_song_failed;
        } else if (const batch_inputs loaded = load_inputs(entry); !loaded.source) {
            print_printable(loaded.message);
            song_status = loaded.status;
        } else if (const checked written = entry.midi_path.empty()
                                               ? checked{}
                                               : write_batch_midi(entry, *loaded.source, *loaded.waves,
                                                                  inputs, std::nullopt);
                   !written) {
            print_printable(written.reason());
            song_status = status_output_failed;
        } else {
            std::fflush(stdout);
            list_to(stdout, *loaded.source);
        }
        if (status == 0) status = song_status;
    }
    return status;
}

unsigned job_count(const command_line& line, std::size_t songs) {
    const unsigned wanted =
        line.jobs > 0 ? static_cast<unsigned>(line.jobs) : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(wanted, songs));
}

// A song's report, whatever happens in its conversion. Reading reports
// running out of memory as its reason; elsewhere it is the conversion's. Any
// other exception goes with the report, to be raised where it is printed.
song_report report_of(const command_line& line, const batch_song& entry,
                      const std::vector<file_identity>& inputs) {
    try {
        return convert_one(line, entry, inputs);
    } catch (const std::bad_alloc&) {
        return failed(status_not_converted, not_enough_memory(entry.path));
    } catch (...) {
        song_report report;
        report.error = std::current_exception();
        return report;
    }
}

// The reports that can be printed now: the next songs' in order.
struct ready_reports {
    std::vector<song_report> in_order;
    std::size_t done = 0;  // songs done so far, in any order
};

// The reports of a batch's songs as the workers post them, taken by the one
// printing thread in the order of the songs.
class report_board {
  public:
    explicit report_board(std::size_t songs) : reports_(songs) {}

    void post(std::size_t song, song_report report) {
        const std::lock_guard lock(guard_);
        reports_[song] = std::move(report);
        ++done_;
        changed_.notify_one();
    }

    // Waits until the next song to print, or any other song, is done.
    ready_reports take_ready() {
        std::unique_lock lock(guard_);
        changed_.wait(lock, [&] { return reports_[taken_].has_value() || done_ != seen_done_; });
        seen_done_ = done_;
        ready_reports ready{{}, done_};
        while (taken_ < reports_.size() && reports_[taken_]) {
            ready.in_order.push_back(std::move(*reports_[taken_]));
            reports_[taken_].reset();
            ++taken_;
        }
        return ready;
    }

    // Only the printing thread takes reports, so it may ask without the lock.
    bool all_taken() const { return taken_ == reports_.size(); }

  private:
    std::mutex guard_;
    std::condition_variable changed_;
    std::vector<std::optional<song_report>> reports_;
    std::size_t done_ = 0;
    std::size_t seen_done_ = 0;  // done_ when the printing thread last looked
    std::size_t taken_ = 0;
};

// Prints the reports in the order of the songs, each as soon as it and every
// one before it is done, with the progress count between them; gives the
// status of the first song that failed.
int print_reports(report_board& board, std::size_t songs) {
    progress_line progress(songs);
    int status = 0;
    while (!board.all_taken()) {
        const ready_reports ready = board.take_ready();
        progress.clear();
        for (const song_report& report : ready.in_order) {
            if (report.error) std::rethrow_exception(report.error);
            for (const std::string& line : report.lines) print_printable(line);
            if (status == 0) status = report.status;
        }
        std::fflush(stdout);
        // The last count too (N/N), cleared as the batch ends.
        progress.show(ready.done);
    }
    return status;
}

// Converts the songs on `job_count` threads and prints their reports.
int convert_batch(const command_line& line, const std::vector<batch_song>& songs) {
    const std::vector<file_identity> inputs = input_identities(songs);
    report_board board(songs.size());
    std::atomic<std::size_t> next_song{0};
    std::atomic<bool> stopping{false};
    const auto work = [&] {
        for (std::size_t i = next_song++; i < songs.size() && !stopping; i = next_song++) {
            board.post(i, report_of(line, songs[i], inputs));
        }
    };

    std::vector<std::jthread> workers;
    // However the printing ends, the workers take no new song and are joined.
    struct stop_on_exit {
        std::atomic<bool>& flag;
        ~stop_on_exit() { flag = true; }
    } const stop{stopping};
    for (unsigned k = 0; k < job_count(line, songs.size()); ++k) workers.emplace_back(work);
    return print_reports(board, songs.size());
}

// Whether the batch's output directory `directory` is there to write into; when
// not, says why.
bool has_directory(const std::optional<std::string>& directory) {
    const checked made = make_directory(directory);
    if (!made) print_printable(made.reason());
    return made.ok();
}

}  // namespace

int run_batch(const command_line& line, std::string_view program_name) {
    std::map<std::string, waveset_slot> wavesets;
    const std::vector<batch_song> songs = plan_songs(line, wavesets);
    if (const auto clash = output_clash(songs, !line.listing)) {
        print_printable("Error: " + *clash);
        std::fputc('\n', stdout);
        print_usage(program_name, stdout);
        return status_usage;
    }
    if (!has_directory(line.midi_path)) return status_output_failed;
    if (line.listing) {
        listing_check check(stdout);
        const int status = list_batch(songs);
        return check.finish(status);
    }
    if (!has_directory(line.directory)) return status_output_failed;
    return convert_batch(line, songs);
}

}  // namespace ddm2it
