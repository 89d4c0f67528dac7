#include "cli/song_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/command_line.h"
#include "cli/paths.h"
#include "system/system.h"

namespace ddm2it {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view song_extension = ".mus";

// The file that macOS writes beside each file it copies to a disk that
// cannot hold its extra data ("._NAME"): never a song, whatever its name.
bool is_resource_fork(std::string_view name) {
    return name.starts_with("._");
}

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string cannot_open(const std::string& path, const std::error_code& error) {
    return "Could not open " + path + ": " + error_code_text(error);
}

// A directory's entries, sorted by the bytes of their names in UTF-8
// (std::string compares its characters as unsigned bytes).
struct listed_directory {
    std::vector<folder_entry> entries;
    std::error_code error;
};

listed_directory list_directory(const std::string& path) {
    listed_directory listed;
    listed.entries = list_folder(path, listed.error);
    std::sort(listed.entries.begin(), listed.entries.end(),
              [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
    return listed;
}

// Appends the songs below the directory `path`, whose path below the
// argument is `below` (empty for the argument itself), in path order.
void add_songs_below(const std::string& path, const std::string& below, std::vector<song_place>& places) {
    const listed_directory listed = list_directory(path);
    if (listed.error) {
        places.push_back({path, below, cannot_open(path, listed.error)});
        return;
    }
    for (const folder_entry& entry : listed.entries) {
        const std::string child = path_in_directory(path, entry.name);
        const std::string child_below = below.empty() ? entry.name : below + "/" + entry.name;
        if (entry.error) {
            // Gone since it was listed: nothing to convert.
            if (entry.error != std::errc::no_such_file_or_directory)
                places.push_back({child, child_below, cannot_open(child, entry.error)});
            continue;
        }
        // A link to a directory is not walked into; a link to a file counts
        // for the file, and a dangling one, a pipe or a device is no song.
        if (entry.what == folder_entry::kind::folder) {
            add_songs_below(child, child_below, places);
        } else if (entry.what == folder_entry::kind::file && is_song_name(entry.name) &&
                   !is_resource_fork(entry.name)) {
            places.push_back({child, child_below, {}});
        }
    }
}

}  // namespace

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return folded(x) == folded(y); });
}

bool is_song_name(std::string_view name) {
    return name.size() >= song_extension.size() &&
           same_ignoring_ascii_case(name.substr(name.size() - song_extension.size()), song_extension);
}

std::vector<song_place> songs_of_argument(const std::string& argument) {
    std::error_code error;
    if (!fs::is_directory(fs::status(file_path(argument), error)))
        return {{argument, std::string(display_name_of(argument)), {}}};
    std::vector<song_place> places;
    add_songs_below(argument, {}, places);
    if (places.empty())
        places.push_back({argument, {}, "Could not convert " + argument + ": no songs (*.mus) in it"});
    return places;
}

std::optional<std::string> default_waveset_in(std::string_view directory) {
    const std::string exact = std::string(directory) + default_waveset_path;
    std::error_code error;
    // Looked at by its name alone, so that a directory that may be searched
    // but not listed still gives it.
    if (fs::exists(fs::symlink_status(file_path(exact), error))) return exact;
    const listed_directory listed = list_directory(directory.empty() ? "." : std::string(directory));
    if (listed.error) return std::nullopt;
    for (const folder_entry& entry : listed.entries) {
        if (same_ignoring_ascii_case(entry.name, default_waveset_path))
            return std::string(directory) + entry.name;
    }
    return std::nullopt;
}

}  // namespace ddm2it
