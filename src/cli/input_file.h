// Reading input files whole, and telling which file a path names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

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

// Reads the whole file at `path`. A failure's reason is the system's message
// for its error ("No such file or directory").
result<loaded_file> load_file(const std::string& path);

// The file that `path` names after following links, or nothing when there is
// none (or it cannot be looked at).
std::optional<file_identity> identity_of(const std::string& path);

}  // namespace ddm2it
