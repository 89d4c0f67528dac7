// Input files on Windows: handles opened by their wide-character names,
// shared so that others may still read, write, rename or delete the file as
// on Linux; a regular file read by offset.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "system/system.h"
#include "system/windows/windows_text.h"

namespace ddm2it {

namespace {

HANDLE handle_of(std::intptr_t file) {
    return reinterpret_cast<HANDLE>(file);
}

// Every read asks for at most this much: a length is 32 bits on Windows.
constexpr std::size_t largest_read = std::size_t{1} << 30;

HANDLE open_existing(const std::string& path, DWORD access) {
    return CreateFileW(windows::system_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

file_identity identity_of_information(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

bool is_directory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failed read: a directory, opened as Linux opens one, fails as Linux fails it.
failure read_failure(HANDLE handle) {
    const DWORD error = GetLastError();
    if (is_directory(handle)) return fail(error_text(EISDIR));
    return fail(windows::windows_failure(error).reason);
}

}  // namespace

native_file& native_file::operator=(native_file&& other) noexcept {
    if (this != &other) {
        if (is_open()) CloseHandle(handle_of(handle_));
        handle_ = std::exchange(other.handle_, none);
    }
    return *this;
}

native_file::~native_file() {
    if (is_open()) CloseHandle(handle_of(handle_));
}

result<opened_input> open_for_reading(const std::string& path) {
    const HANDLE handle = open_existing(path, GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // No file has a name that Windows does not allow ("what?.mus"): as
        // on Linux, there is no such file.
        if (error == ERROR_INVALID_NAME) return fail(error_text(ENOENT));
        return fail(windows::path_failure(error, path).reason);
    }
    native_file file(reinterpret_cast<std::intptr_t>(handle));
    BY_HANDLE_FILE_INFORMATION information{};
    file_identity identity;
    if (GetFileInformationByHandle(handle, &information) != 0) identity = identity_of_information(information);
    // Only a file on a disk has a size; pipes, consoles and devices are read
    // as far as the reader asks all the same.
    std::optional<std::uint64_t> size;
    LARGE_INTEGER length{};
    if (GetFileType(handle) == FILE_TYPE_DISK && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        GetFileSizeEx(handle, &length) != 0 && length.QuadPart > 0)
        size = static_cast<std::uint64_t>(length.QuadPart);
    return opened_input{std::move(file), identity, size};
}

result<std::size_t> read_file_at(std::intptr_t file, std::span<std::uint8_t> into, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), largest_read));
    if (ReadFile(handle_of(file), into.data(), wanted, &got, &at) != 0) return std::size_t{got};
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return read_failure(handle_of(file));
}

result<std::size_t> read_file_on(std::intptr_t file, std::span<std::uint8_t> into) {
    DWORD got = 0;
    const auto wanted = static_cast<DWORD>(std::min(into.size(), largest_read));
    if (ReadFile(handle_of(file), into.data(), wanted, &got, nullptr) != 0) return std::size_t{got};
    // A pipe whose writer has gone has ended.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return read_failure(handle_of(file));
}

std::optional<file_identity> identity_of(const std::string& path) {
    const HANDLE handle = open_existing(path, 0);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return identity_of_information(information);
}

}  // namespace ddm2it
