// Output files on Windows. A new file is made under a temporary name in the
// folder of the file it becomes, marked to be deleted should the process end
// before it is complete, written, flushed to the disk (FlushFileBuffers) and
// moved into place in one step (MoveFileExW, replacing an older file, the
// move itself written through). Ctrl+C and closing the console remove a
// temporary name that is left; a process ended harder leaves none either
// while the file is being written, since its deletion is then already asked.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "system/file_bytes.h"
#include "system/system.h"
#include "system/windows/windows_text.h"

namespace ddm2it {

namespace {

using windows::last_failure;
using windows::wide;

constexpr int max_temporary_attempts = 100;

// Why a file is not written to the console.
constexpr std::string_view console_reason = "it is the console (\"-\" writes to standard output)";

// Why a file is not written under a name that holds a colon.
constexpr std::string_view stream_reason = "a \":\" in a file's name makes it a hidden stream of another file";

// Every write hands at most this much to the system: a length is 32 bits on Windows.
constexpr std::size_t largest_write = std::size_t{1} << 30;

HANDLE handle_of(const native_file& file) {
    return reinterpret_cast<HANDLE>(file.get());
}

checked write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD put = 0;
        const auto length = static_cast<DWORD>(std::min(bytes.size(), largest_write));
        if (WriteFile(file, bytes.data(), length, &put, nullptr) == 0) return last_failure();
        if (put == 0) return system_failure(EIO);
        bytes = bytes.subspan(put);
    }
    return {};
}

// Writes `bytes` into the new file a piece at a time.
checked write_pieces(HANDLE file, const file_bytes& bytes) {
    const std::size_t size = bytes.size();
    std::vector<std::uint8_t> room;
    if (bytes.made != nullptr) room.resize(std::min(new_file_piece_size, size));
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t length = std::min(new_file_piece_size, size - offset);
        std::span<const std::uint8_t> piece;
        if (bytes.made != nullptr) {
            bytes.made->fill(offset, {room.data(), length});
            piece = {room.data(), length};
        } else {
            piece = bytes.whole.subspan(offset, length);
        }
        if (checked written = write_all(file, piece); !written) return written;
        offset += length;
    }
    return {};
}

// Temporary names that exist at this moment, for the console's control
// handler (Ctrl+C, Ctrl+Break, closing the console, logging off), which
// removes them before the process ends. Windows runs the handler on a thread
// of its own, so a lock guards the table; once the handler has run, no new
// name is listed.
struct live_names {
    std::mutex guard;
    std::map<unsigned, std::wstring> paths;
    unsigned next = 0;
    bool stopping = false;
};
live_names live;

BOOL WINAPI remove_live_names(DWORD) {
    const std::lock_guard lock(live.guard);
    live.stopping = true;
    for (const auto& [key, path] : live.paths) DeleteFileW(path.c_str());
    live.paths.clear();
    // Not handled here: the process ends as it would have.
    return FALSE;
}

void handle_console_stops() {
    static std::once_flag installed;
    std::call_once(installed, [] { SetConsoleCtrlHandler(remove_live_names, TRUE); });
}

// A new file under a temporary name, open for writing, listed for the
// control handler, and removed on every path out unless moved into place.
class temporary_file {
  public:
    // Makes it in the folder `directory` names (as a prefix of a path: empty,
    // or ending with its separator).
    static result<temporary_file> make(const std::string& directory) {
        handle_console_stops();
        for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
            static std::atomic<unsigned> made{0};
            const std::wstring path =
                windows::system_path(directory + ".ddm2it-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(made++) + ".tmp");
            unsigned key = 0;
            {
                const std::lock_guard lock(live.guard);
                if (live.stopping) return system_failure(EINTR);
                key = live.next++;
                live.paths.emplace(key, path);
            }
            const HANDLE handle =
                CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle != INVALID_HANDLE_VALUE) return temporary_file(native_file(reinterpret_cast<std::intptr_t>(handle)), key, path);
            const DWORD error = GetLastError();
            unlist(key);
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return windows::windows_failure(error);
        }
        return system_failure(EEXIST);
    }
    temporary_file(temporary_file&& other) noexcept
        : file_(std::move(other.file_)), key_(other.key_), path_(std::move(other.path_)),
          listed_(std::exchange(other.listed_, false)) {}
    temporary_file& operator=(temporary_file&&) = delete;
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;
    ~temporary_file() {
        if (!listed_) return;
        file_ = native_file();
        DeleteFileW(path_.c_str());
        unlist(key_);
    }

    HANDLE handle() const { return handle_of(file_); }

    // Asks the system to delete the file when its handle closes, however the
    // process ends, or takes that back. Gives whether the system did.
    bool delete_on_close(bool wanted) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = wanted ? TRUE : FALSE;
        return SetFileInformationByHandle(handle(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }

    // Closes the file and moves it to `target`, over an older file when
    // `replacing`.
    checked move_to(const std::string& target, bool replacing) {
        if (CloseHandle(reinterpret_cast<HANDLE>(file_.release())) == 0) return last_failure();
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replacing ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExW(path_.c_str(), windows::system_path(target).c_str(), flags) == 0)
            return last_failure();
        unlist(key_);
        listed_ = false;
        return {};
    }

  private:
    temporary_file(native_file file, unsigned key, std::wstring path)
        : file_(std::move(file)), key_(key), path_(std::move(path)) {}
    static void unlist(unsigned key) {
        const std::lock_guard lock(live.guard);
        live.paths.erase(key);
    }

    native_file file_;
    unsigned key_;
    std::wstring path_;
    bool listed_ = true;
};

// The folder part of `path` as a prefix (up to its last separator, a
// backslash, a slash or a drive's colon), empty where it has none.
std::string directory_prefix(const std::string& path) {
    const auto separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Writes `bytes` into the new file, and moves it to `path`.
checked fill_and_place(temporary_file& temporary, const std::string& path, bool replacing,
                       const file_bytes& bytes) {
    // Should the process end before the file is in place, it goes with it.
    const bool deleted_on_close = temporary.delete_on_close(true);
    if (checked written = write_pieces(temporary.handle(), bytes); !written) return written;
    if (bytes.made != nullptr && bytes.made->before_put) {
        if (checked go_on = bytes.made->before_put(); !go_on) return go_on;
    }
    if (FlushFileBuffers(temporary.handle()) == 0) return last_failure();
    if (deleted_on_close && !temporary.delete_on_close(false)) return last_failure();
    return temporary.move_to(path, replacing);
}

// Truncates the open file and writes `bytes` into it, as `>` does.
checked overwrite(HANDLE file, const file_bytes& bytes) {
    const result<std::span<const std::uint8_t>> all = whole_bytes(bytes);
    if (!all) return all.error();
    LARGE_INTEGER start{};
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0 || SetEndOfFile(file) == 0) return last_failure();
    if (checked written = write_all(file, *all); !written) return written;
    return {};
}

// Whether the open regular file may be replaced: when it is empty or begins
// with `options.required_start`; otherwise it fails with `options.refusal`.
checked check_replaceable(HANDLE file, const replace_options& options) {
    const std::string_view start = options.required_start;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) return last_failure();
    if (size.QuadPart == 0 || start.empty()) return {};
    std::array<char, 16> found{};
    const std::size_t wanted = std::min(start.size(), found.size());
    OVERLAPPED at{};
    DWORD got = 0;
    if (ReadFile(file, found.data(), static_cast<DWORD>(wanted), &got, &at) == 0 && GetLastError() != ERROR_HANDLE_EOF)
        return last_failure();
    if (std::string_view(found.data(), got) != start.substr(0, wanted)) return fail(std::string(options.refusal));
    return {};
}

bool names_a_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(windows::system_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether `path` names the console (CON, CONOUT$), which Windows lets no
// program open for reading and writing as a file is opened.
bool names_the_console(const std::string& path) {
    const std::wstring given = wide(path);
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(given.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH) return false;
    const std::wstring_view device(full, length);
    return CompareStringOrdinal(device.data(), static_cast<int>(device.size()), LR"(\\.\CON)", -1, TRUE) ==
               CSTR_EQUAL ||
           CompareStringOrdinal(device.data(), static_cast<int>(device.size()), LR"(\\.\CONOUT$)", -1,
                                TRUE) == CSTR_EQUAL;
}

// Whether `path` holds a colon past its drive: NTFS would take the name for
// a hidden stream of a file ("C:\\B\\C:demo.it" is the stream demo.it of the
// file C), where the user looks for a file.
bool names_a_stream(std::string_view path) {
    for (const std::string_view prefix : {R"(\\?\)", R"(\\.\)"}) {
        if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    }
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) path.remove_prefix(2);
    return path.find(':') != std::string_view::npos;
}

checked replace_file_bytes(const std::string& path, const file_bytes& bytes, const replace_options& options) {
    if (names_the_console(path)) return fail(std::string(console_reason));
    if (names_a_stream(path)) return fail(std::string(stream_reason));
    if (names_a_folder(path)) return system_failure(EISDIR);
    const HANDLE opened = CreateFileW(windows::system_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Nothing there yet: a new file, which gets its name once complete.
        if (error != ERROR_FILE_NOT_FOUND) return windows::path_failure(error, path);
        result<temporary_file> temporary = temporary_file::make(directory_prefix(path));
        if (!temporary) return temporary.error();
        return fill_and_place(*temporary, path, false, bytes);
    }
    native_file file(reinterpret_cast<std::intptr_t>(opened));
    // A console, a pipe or a device (NUL) is written in place.
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        const result<std::span<const std::uint8_t>> all = whole_bytes(bytes);
        if (!all) return all.error();
        return write_all(opened, *all);
    }
    if (checked replaceable = check_replaceable(opened, options); !replaceable) return replaceable;
    // A folder that takes no new file (not the user's to write) still lets
    // a file that the user may write be written in place, as `>` does.
    result<temporary_file> temporary = temporary_file::make(directory_prefix(path));
    if (!temporary) {
        if (temporary.error().error_number == EACCES) return overwrite(opened, bytes);
        return temporary.error();
    }
    file = native_file();
    return fill_and_place(*temporary, path, true, bytes);
}

}  // namespace

checked replace_file(const std::string& path, std::span<const std::uint8_t> bytes, const replace_options& options) {
    return replace_file_bytes(path, file_bytes{bytes}, options);
}

checked replace_file(const std::string& path, const made_bytes& bytes, const replace_options& options) {
    return replace_file_bytes(path, file_bytes{{}, &bytes}, options);
}

checked write_standard_output(std::span<const std::uint8_t> bytes) {
    // Whatever the program printed before goes out ahead of the module.
    if (std::fflush(stdout) != 0) return system_failure(errno);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return system_failure(EBADF);
    // Straight to the handle: no byte of the module is turned into a line end.
    return write_all(output, bytes);
}

}  // namespace ddm2it
