// The songs that a batch argument stands for, and the waveset a directory
// holds under its default name. Directories are listed by the system side
// (list_folder, which on Windows reaches a folder at any depth) and looked at
// through the standard library, and every failure is a message, never an
// exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ddm2it {

// A song of the batch, or in its place what could not be looked at.
struct song_place {
    // The song as it is opened and shown: a file argument as typed, or the
    // directory argument joined with the path below it.
    std::string path;
    // Its path below the directory argument, with "/" between components;
    // for a file argument, its last component alone.
    std::string below;
    // Not empty: no song here, but this whole message, for a directory that
    // could not be read or that holds no song.
    std::string failure;
};

// Whether ASCII letters aside, `a` and `b` are the same bytes; 'A' to 'Z'
// count as 'a' to 'z'. Other bytes are compared as they are.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `name` is a song's: it ends in ".mus" in any case.
bool is_song_name(std::string_view name);

// What the batch argument `argument` stands for. A directory, or a link to
// one, stands for every song below it at any depth: the regular files (or
// links to them) whose name is a song's, each directory's entries in byte
// order of their names, a subdirectory's songs at its name's place. Links to
// directories found on the way are not followed, and files named "._NAME"
// (which macOS leaves beside the files it copies) are passed over. A
// directory that cannot be read is a failure in its place ("Could not open
// DIR: reason"); one without any song gives the one failure "Could not
// convert DIR: no songs (*.mus) in it". Any other argument is a song by
// itself.
std::vector<song_place> songs_of_argument(const std::string& argument);

// The waveset that `directory` holds under the default name "waves.wst":
// that name when an entry of it is there (whatever it is, so that opening it
// says what is wrong), else the first name in byte order that is "waves.wst"
// ignoring ASCII case; nothing when there is neither or the directory cannot
// be read. `directory` is as typed, ending with its separator, or empty for
// the current directory; the path given back begins with it.
std::optional<std::string> default_waveset_in(std::string_view directory);

}  // namespace ddm2it
