// Folders on a POSIX system, through the standard library: a path's bytes
// are the file's name, of any length the system takes.
#include <filesystem>

#include "system/system.h"

namespace ddm2it {

namespace fs = std::filesystem;

fs::path system_file_path(std::string_view path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::vector<folder_entry> list_folder(const std::string& path, std::error_code& error) {
    std::vector<folder_entry> entries;
    const fs::directory_iterator end;
    for (fs::directory_iterator next(system_file_path(path), error); !error && next != end;
         next.increment(error)) {
        const std::u8string name = next->path().filename().u8string();
        folder_entry entry{std::string(name.begin(), name.end()), folder_entry::kind::other, {}};
        // The entry itself first: a link to a folder is no folder here.
        const fs::file_status own = next->symlink_status(entry.error);
        if (!entry.error) {
            if (fs::is_directory(own)) {
                entry.what = folder_entry::kind::folder;
            } else {
                // A link counts for the file it leads to; a dangling one is none.
                std::error_code target_error;
                const fs::file_status target = fs::is_symlink(own) ? next->status(target_error) : own;
                if (!target_error && fs::is_regular_file(target)) entry.what = folder_entry::kind::file;
            }
        }
        entries.push_back(std::move(entry));
    }
    if (error) entries.clear();
    return entries;
}

}  // namespace ddm2it
