// Reading input files whole and replacing the output file without ever
// leaving a half-written one behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ddm2it {

// Which file a path names, however it is spelled (links included).
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const file_identity&, const file_identity&) = default;
};

struct loaded_file {
    std::vector<std::uint8_t> bytes;
    file_identity identity;
};

// Reads the whole file at `path`. On failure gives nothing and sets
// `error_number` to the system's error number.
std::optional<loaded_file> load_file(const std::string& path, int& error_number);

// The file that `path` names after following links, or nothing when there is
// none (or it cannot be looked at).
std::optional<file_identity> identity_of(const std::string& path);

// Puts `bytes` at `path`. A regular file (or a new one) is written beside the
// target and renamed over it, so a failure leaves whatever was there before;
// a link is followed and its target replaced; a device or pipe is written
// directly. Returns 0, or the system's error number on failure.
int replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ddm2it
