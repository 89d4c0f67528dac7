// Everything the program asks of the operating system, in one place: opening,
// reading and mapping the inputs; making, replacing and syncing the outputs;
// the standard streams; the command line's arguments; the allocator. The
// build compiles one side: system/posix/ or system/windows/. Both keep the
// same rules, so that a run prints, writes and returns the same on either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

namespace ddm2it {

// error_text and system_failure (common/result.h) are defined here too: an
// error's words are the same on every system.

// The words for an error that the standard library reports (std::filesystem),
// as error_text gives them.
std::string error_code_text(const std::error_code& error);

// ---- The process ----------------------------------------------------------

// The command line's arguments, argv[0] first, in UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

// Tunes the allocator for a conversion's pattern of large blocks, where it can be tuned.
void tune_allocator();

// Readies standard input, output and error for the run, before anything is
// printed: what is printed goes out byte for byte, and a closed pipe or a
// file size limit shows up as a failed write, never as the end of the process.
void set_up_standard_streams();

// Whether standard error is a terminal (a console), where a count of the
// songs done may be kept up to date.
bool standard_error_is_terminal();

// Whether standard output is a terminal (a console), where no module is written.
bool standard_output_is_terminal();

// ---- The system's habits ----------------------------------------------------

// What the system's users expect of a command line beyond the options it has
// everywhere.
struct command_line_habits {
    // The shell hands `*` and `?` on as they are typed: the program matches
    // them itself (pattern_matches).
    bool program_expands_patterns = false;
    // "/?" asks for the help, as it does of the system's own programs.
    bool slash_question_is_help = false;
};

command_line_habits system_command_line_habits();

// The files and folders that `pattern` matches, where it holds `*` or `?` in
// its last component: the entries of the folder it names (as typed) whose
// names match it, compared without case, sorted as a batch sorts a folder's
// entries, each as the folder as typed joined with its name. Nothing when it
// is no pattern or matches nothing.
std::vector<std::string> pattern_matches(const std::string& pattern);

// The status the process ends with for the program's `status`: a
// command-line error's -1 as the system's shells see a failure.
int process_exit_status(int status);

// Whether the process has a console of its own that closes when it ends, as
// when Explorer starts a console program (a double-click, files dropped on
// it), its standard streams that console's.
bool has_console_of_its_own();

// Waits until a key is pressed in the process's console.
void wait_for_key();

// ---- Paths and folders ------------------------------------------------------

// `path` (UTF-8) as the standard library's path that reaches the file at any
// length: on Windows in wide characters, in the "\\?\" form where it is long;
// elsewhere its bytes as they are.
std::filesystem::path system_file_path(std::string_view path);

// An entry of a folder, as a walk through a tree of songs sees it.
struct folder_entry {
    enum class kind { folder, file, other };
    std::string name;  // in UTF-8
    // folder: a folder itself, never a link to one; file: a regular file, or
    // a link to one; other: anything else (a link to a folder among them).
    kind what = kind::other;
    // Set when the entry could not be looked at: no_such_file_or_directory
    // when it went after it was listed.
    std::error_code error;
};

// The entries of the folder at `path`, "." and ".." left out, in no order;
// on failure none, and `error` says why.
std::vector<folder_entry> list_folder(const std::string& path, std::error_code& error);

// ---- Input files ----------------------------------------------------------

// Which file a path names, however it is spelled (links included).
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// An open file of the system (a descriptor, a handle), closed when it goes.
class native_file {
  public:
    static constexpr std::intptr_t none = -1;
    native_file() = default;
    explicit native_file(std::intptr_t handle) : handle_(handle) {}
    native_file(native_file&& other) noexcept : handle_(other.handle_) { other.handle_ = none; }
    native_file& operator=(native_file&& other) noexcept;
    native_file(const native_file&) = delete;
    native_file& operator=(const native_file&) = delete;
    ~native_file();

    std::intptr_t get() const { return handle_; }
    bool is_open() const { return handle_ != none; }
    // Gives the handle up without closing it: for a caller that closes it
    // itself, to see whether that succeeds.
    std::intptr_t release() {
        const std::intptr_t handle = handle_;
        handle_ = none;
        return handle;
    }

  private:
    std::intptr_t handle_ = none;
};

// An input file just opened: what it is, and its size when it is a regular
// file that is not empty (nothing otherwise: a pipe, a device, an empty file).
struct opened_input {
    native_file file;
    file_identity identity;
    std::optional<std::uint64_t> regular_size;
};

// Opens the file at `path` for reading. A failure's reason is the words for
// the system's error.
result<opened_input> open_for_reading(const std::string& path);

// Reads into `into` from `offset` of the regular file open as `file` (a
// native_file's handle); gives the bytes read, 0
// at its end.
result<std::size_t> read_file_at(std::intptr_t file, std::span<std::uint8_t> into,
                                 std::uint64_t offset);

// Reads into `into` from where the file stands (a pipe, a device); gives the
// bytes read, 0 at its end.
result<std::size_t> read_file_on(std::intptr_t file, std::span<std::uint8_t> into);

// The file that `path` names after following links, or nothing when there is
// none (or it cannot be looked at).
std::optional<file_identity> identity_of(const std::string& path);

// ---- Mapped input files -----------------------------------------------------

// A regular file's bytes in memory, private to the process: bytes changed
// through it stay in memory, the file is never written.
struct file_mapping {
    std::uint8_t* begin = nullptr;
    std::size_t size = 0;
    std::size_t slot = 0;  // the system side's own bookkeeping
};

// Maps the whole of the open regular file of `size` bytes, or gives nothing
// when the system does not (the file is read instead).
std::optional<file_mapping> map_file(std::intptr_t file, std::uint64_t size);

void unmap_file(const file_mapping& mapping);

// Whether `bytes` lie in a mapping whose file has lost bytes: it shrank while
// it was mapped, and a look at a page past its new end found zeros instead.
// Whatever was made from such bytes is not to be used.
bool mapped_bytes_lost(std::span<const std::uint8_t> bytes);

// ---- Output files -----------------------------------------------------------

// What replace_file says of an existing file it will not replace.
inline constexpr const char* not_a_module_reason =
    "it is not an Impulse Tracker module (remove it to replace it)";

// A new file is written in pieces of this many bytes, each sent on to the
// disk while the next is written.
inline constexpr std::size_t new_file_piece_size = std::size_t{4} << 20;

struct replace_options {
    // An existing, non-empty regular file is replaced only when it begins
    // with these bytes (none: any file); otherwise the failure is `refusal`.
    std::string_view required_start = "IMPM";
    std::string_view refusal = not_a_module_reason;
    // Makes the new file unnamed (O_TMPFILE) where the file system can; off,
    // it is made under a temporary name, as on file systems that cannot.
    bool unnamed_new_file = true;
    // For tests: called between reserving a temporary name and making it, the
    // moment a stopping signal may come on another thread.
    std::function<void()> before_temporary_name_is_made = {};
};

// Puts `bytes` at `path`, which is opened as the shell's `>` opens it.
// - Anything that is not a regular file (pipe, terminal, device) is written in place.
// - An existing, non-empty regular file that does not begin with
//   `options.required_start` ("IMPM") is left as it is, failing with
//   `options.refusal`.
// - A regular file is replaced by a new one made in its directory and put in
//   its place in one step once it is complete and on the disk. On POSIX
//   systems it keeps the old file's owner and group and its permission bits
//   without set-user-ID and set-group-ID; where the directory does not allow
//   a new file (or the new file cannot be given the old one's owner), the
//   file is truncated and written in place.
// - A new file gets its name only once it is complete. A temporary name it
//   needs first is removed on every path out, and when the user stops the
//   run (SIGINT, SIGTERM, SIGHUP; Ctrl+C or closing the console).
// On failure gives the words for the system's error (or the refusal), and a
// file that was at `path` keeps every byte unless it was being written in place.
checked replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                     const replace_options& options = {});

// A file's bytes made as they are written, rather than held whole.
struct made_bytes {
    std::size_t size = 0;
    // Makes into.size() of the bytes, from `offset` on.
    std::function<void(std::size_t offset, std::span<std::uint8_t> into)> fill;
    // Makes all of them at once, in memory the caller holds: for a file
    // written in place.
    std::function<std::span<const std::uint8_t>()> make_whole;
    // Asked once every byte is made, before the file takes its place: its
    // failure stops the write there, as a failed write stops it.
    std::function<checked()> before_put;
};

// replace_file for bytes made as they are written. A new file gets them a
// piece at a time, made into one piece's room; a file written in place (a
// pipe, a device, a file whose directory takes no new one) gets them only
// once all are made and before_put has let them go.
checked replace_file(const std::string& path, const made_bytes& bytes, const replace_options& options = {});

// Writes `bytes` to standard output, after whatever the program printed
// before, all of them however the system splits the writes, none of them
// changed (no line ends added).
checked write_standard_output(std::span<const std::uint8_t> bytes);

}  // namespace ddm2it
