// Writing the module file where the user asked for it, never anywhere a plain
// `> OUTPUT` of the shell could not write, and never leaving a half-written
// file or a temporary name behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ddm2it {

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
};

// Puts `bytes` at `path`, which is opened as open() opens it: the kernel
// follows links and applies its protections.
// - Anything that is not a regular file (pipe, terminal, device) is written in place.
// - An existing, non-empty regular file that does not begin with
//   `options.required_start` ("IMPM") is left as it is, failing with
//   `options.refusal`.
// - A regular file is replaced by a new one made in its directory and put in
//   its place in one step; it keeps the old file's owner and group and its
//   permission bits without set-user-ID and set-group-ID. Where the directory
//   does not allow that (or the new file cannot be given the old one's owner),
//   the file is truncated and written in place.
// - A new file gets its name only once it is complete. Where it needs a
//   temporary name first (no O_TMPFILE, or a rename over the old file), a
//   handler of SIGINT, SIGTERM and SIGHUP (installed then, unless the process
//   ignores them) removes the name before the signal ends the process.
// On failure gives the system's message text (or the refusal), and a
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

}  // namespace ddm2it
