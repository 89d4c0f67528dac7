// Opening input files for reading, and telling which file a path names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/descriptor.h"
#include "common/result.h"
#include "input/byte_reader.h"

namespace ddm2it {

// Which file a path names, however it is spelled (links included).
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// An input file open for reading, closed when it goes. Its source reads the
// file from the start, as far as the reader asks and no further.
class input_file {
  public:
    input_file(input_file&& other) noexcept = default;
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;
    input_file& operator=(input_file&&) = delete;
    ~input_file() = default;

    byte_source& source() { return source_; }
    const file_identity& identity() const { return identity_; }
    // What mapping the file takes: its descriptor, and its size when it is
    // a regular file that is not empty (nothing otherwise).
    int fd() const { return fd_.get(); }
    std::optional<std::uint64_t> regular_size() const { return source_.size; }

  private:
    friend result<input_file> open_input(const std::string& path);
    input_file(descriptor fd, file_identity identity, std::optional<std::uint64_t> size);

    descriptor fd_;
    file_identity identity_;
    byte_source source_;
};

// Opens the file at `path` for reading. A failure's reason, here or in a
// read, is the system's message for its error ("No such file or directory").
result<input_file> open_input(const std::string& path);

// The file that `path` names after following links, or nothing when there is
// none (or it cannot be looked at).
std::optional<file_identity> identity_of(const std::string& path);

}  // namespace ddm2it
