// The process on Windows: its arguments (the wide command line), its
// standard streams (binary, UTF-8 text in a console) and the words for its
// errors.
// clang-format off: shellapi.h needs windows.h before it.
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "system/system.h"
#include "system/windows/windows_text.h"

namespace ddm2it {

namespace windows {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring converted(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length);
    return converted;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return {};
    std::string converted(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), length, nullptr,
                        nullptr);
    return converted;
}

namespace {

// Past this many characters Windows' calls take a path only in the "\\?\"
// form (MAX_PATH less room for a file name of 8.3 characters, the limit of a
// folder's path).
constexpr std::size_t longest_plain_path = MAX_PATH - 12;

}  // namespace

std::wstring system_path(const std::string& path) {
    std::wstring given = wide(path);
    if (given.starts_with(LR"(\\?\)")) return given;
    const DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (length == 0 || length < longest_plain_path) return given;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length) return given;
    full.resize(written);
    if (full.starts_with(LR"(\\.\)") || full.starts_with(LR"(\\?\)")) return full;
    // A share's path (\\server\share\...) takes the form \\?\UNC\server\share\...
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_CANNOT_MAKE:
        case ERROR_USER_MAPPED_FILE:
            return EACCES;
        case ERROR_PRIVILEGE_NOT_HELD:
            return EPERM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return ENOMEM;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_NEGATIVE_SEEK:
            return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_NOT_SUPPORTED:
            return EOPNOTSUPP;
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
            return EIO;
        default:
            return 0;
    }
}

failure windows_failure(DWORD error) {
    if (const int error_number = errno_of(error); error_number != 0) return system_failure(error_number);
    wchar_t* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = length > 0 && message != nullptr ? std::wstring(message, length) : std::wstring();
    if (message != nullptr) LocalFree(message);
    // The system's messages are sentences: without their full stop and line end.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
        text.pop_back();
    if (text.empty()) text = L"Windows error " + std::to_wstring(error);
    return fail(narrow(text));
}

failure last_failure() {
    return windows_failure(GetLastError());
}

failure path_failure(DWORD error, const std::string& path) {
    if (error == ERROR_PATH_NOT_FOUND) {
        // The nearest part of the path that exists decides.
        for (auto end = path.find_last_of("\\/"); end != std::string::npos && end > 0;
             end = path.find_last_of("\\/", end - 1)) {
            const DWORD attributes = GetFileAttributesW(system_path(path.substr(0, end)).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) continue;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return system_failure(ENOTDIR);
            break;
        }
    }
    return windows_failure(error);
}

}  // namespace windows

// The Linux C library's words, so that a message reads the same on either
// system; the Windows C library words some of them differently ("Not enough
// space" for ENOMEM).
const char* error_text(int error_number) {
    switch (error_number) {
        case EPERM: return "Operation not permitted";
        case ENOENT: return "No such file or directory";
        case EINTR: return "Interrupted system call";
        case EIO: return "Input/output error";
        case ENXIO: return "No such device or address";
        case EBADF: return "Bad file descriptor";
        case EAGAIN: return "Resource temporarily unavailable";
        case ENOMEM: return "Cannot allocate memory";
        case EACCES: return "Permission denied";
        case EBUSY: return "Device or resource busy";
        case EEXIST: return "File exists";
        case EXDEV: return "Invalid cross-device link";
        case ENODEV: return "No such device";
        case ENOTDIR: return "Not a directory";
        case EISDIR: return "Is a directory";
        case EINVAL: return "Invalid argument";
        case ENFILE: return "Too many open files in system";
        case EMFILE: return "Too many open files";
        case EFBIG: return "File too large";
        case ENOSPC: return "No space left on device";
        case ESPIPE: return "Illegal seek";
        case EROFS: return "Read-only file system";
        case EPIPE: return "Broken pipe";
        case ENAMETOOLONG: return "File name too long";
        case ENOTEMPTY: return "Directory not empty";
        case EOPNOTSUPP: return "Operation not supported";
        default: return std::strerror(error_number);
    }
}

// The standard library reports an errno value (the generic category) or a
// Windows error (the system category), which are worded as the others are.
std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::generic_category()) return error_text(error.value());
    if (error.category() == std::system_category())
        return windows::windows_failure(static_cast<DWORD>(error.value())).reason;
    return error.message();
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** const wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_arguments == nullptr) return std::vector<std::string>(argv, argv + (argc > 0 ? argc : 0));
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(windows::narrow(wide_arguments[i]));
    LocalFree(wide_arguments);
    return arguments;
}

void tune_allocator() {}

namespace {

bool is_console(DWORD standard) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standard), &mode) != 0;
}

// Room for what is printed to a console between two flushes.
constexpr std::size_t console_buffer_size = std::size_t{1} << 16;

UINT console_code_page = 0;  // the console's output code page before the run, to be put back

void restore_console_code_page() {
    if (console_code_page != 0) SetConsoleOutputCP(console_code_page);
}

// Ctrl+C and closing the console end the process without the exit that
// puts the code page back: it is put back here, and the process ends as it
// would have.
BOOL WINAPI restore_console_code_page_on_stop(DWORD) {
    restore_console_code_page();
    return FALSE;
}

}  // namespace

void set_up_standard_streams() {
    // Every byte as the program writes it: no line end turned into CR LF, no
    // module byte changed, the same lines as on Linux.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The lines are UTF-8 (the file names in them): a console shows them
    // right in its UTF-8 code page, which is put back when the run ends. It
    // decodes each write on its own, so a character must not be split
    // between writes, as the C library splits them on a stream without a
    // buffer (one write a byte): buffered, the lines go out whole, at the
    // flushes the program makes.
    for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (is_console(standard))
            std::setvbuf(standard == STD_OUTPUT_HANDLE ? stdout : stderr, nullptr, _IOFBF, console_buffer_size);
    }
    if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
        const UINT previous = GetConsoleOutputCP();
        if (previous != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            console_code_page = previous;
            std::atexit(restore_console_code_page);
            SetConsoleCtrlHandler(restore_console_code_page_on_stop, TRUE);
        }
    }
}

bool standard_error_is_terminal() {
    return is_console(STD_ERROR_HANDLE);
}

bool standard_output_is_terminal() {
    return is_console(STD_OUTPUT_HANDLE);
}

}  // namespace ddm2it
