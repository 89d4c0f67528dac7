// Folders on Windows: listed by FindFirstFileExW in the "\\?\" form where the
// path is long, so that a tree of any depth is walked whole (the C library's
// listing of a folder stops at MAX_PATH).
#include <windows.h>

#include <filesystem>
#include <string_view>

#include "system/system.h"
#include "system/windows/windows_text.h"

namespace ddm2it {

namespace {

using windows::system_path;

// The folder's path with the pattern of all its entries.
std::string all_entries_of(const std::string& path) {
    if (path.empty()) return "*";
    const char last = path.back();
    if (last == '\\' || last == '/' || (path.size() == 2 && path[1] == ':')) return path + "*";
    return path + "\\*";
}

// What a link to a file leads to: a regular file, or nothing usable.
folder_entry::kind kind_of_link_target(const std::string& path) {
    const HANDLE handle =
        CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return folder_entry::kind::other;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool regular = GetFileInformationByHandle(handle, &information) != 0 &&
                         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return regular ? folder_entry::kind::file : folder_entry::kind::other;
}

}  // namespace

std::filesystem::path system_file_path(std::string_view path) {
    return std::filesystem::path(system_path(std::string(path)));
}

std::vector<folder_entry> list_folder(const std::string& path, std::error_code& error) {
    error.clear();
    const std::string pattern = all_entries_of(path);
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(system_path(pattern).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return {};
    }
    std::vector<folder_entry> entries;
    do {
        const std::wstring_view wide_name = found.cFileName;
        if (wide_name == L"." || wide_name == L"..") continue;
        folder_entry entry{windows::narrow(wide_name), folder_entry::kind::file, {}};
        const DWORD attributes = found.dwFileAttributes;
        const bool link =
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.what = link ? folder_entry::kind::other : folder_entry::kind::folder;
        } else if (link) {
            entry.what = kind_of_link_target(pattern.substr(0, pattern.size() - 1) + entry.name);
        }
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found) != 0);
    const DWORD ended = GetLastError();
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        error = std::error_code(static_cast<int>(ended), std::system_category());
        return {};
    }
    return entries;
}

}  // namespace ddm2it
