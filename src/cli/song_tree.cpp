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
// (std::string compares its characters as unsigned bytes). A failure's reason is the
// whole message.
struct listed_directory {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
};

listed_directory list_directory(const std::string& path) {
    listed_directory listed;
    const fs::directory_iterator end;
    for (fs::directory_iterator next(file_path(path), listed.error); !listed.error && next != end;
         next.increment(listed.error)) {
        listed.entries.push_back(*next);
    }
    std::sort(listed.entries.begin(), listed.entries.end(), [](const auto& a, const auto& b) {
        return path_text(a.path().filename()) < path_text(b.path().filename());
    });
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
    for (const fs::directory_entry& entry : listed.entries) {
        const std::string name = path_text(entry.path().filename());
        const std::string child = path_in_directory(path, name);
        const std::string child_below = below.empty() ? name : below + "/" + name;
        std::error_code error;
        // The entry itself first: a link to a directory is not walked into.
        const fs::file_status own = entry.symlink_status(error);
        if (error) {
            // Gone since it was listed: nothing to convert.
            if (error != std::errc::no_such_file_or_directory)
                places.push_back({child, child_below, cannot_open(child, error)});
            continue;
        }
        if (fs::is_directory(own)) {
            add_songs_below(child, child_below, places);
            continue;
        }
        if (!is_song_name(name) || is_resource_fork(name)) continue;
        // A link counts for the file it leads to; a dangling one, a pipe or a
        // device is no song.
        const fs::file_status target = fs::is_symlink(own) ? entry.status(error) : own;
        if (!error && fs::is_regular_file(target)) places.push_back({child, child_below, {}});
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
    for (const fs::directory_entry& entry : listed.entries) {
        const std::string name = path_text(entry.path().filename());
        if (same_ignoring_ascii_case(name, default_waveset_path)) return std::string(directory) + name;
    }
    return std::nullopt;
}

}  // namespace ddm2it
