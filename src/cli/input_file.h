// Opening input files for reading, and telling which file a path names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/byte_source.h"
#include "system/system.h"

namespace ddm2it {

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
    // What mapping the file takes: the open file, and its size when it is
    // a regular file that is not empty (nothing otherwise).
    const native_file& file() const { return file_; }
    std::optional<std::uint64_t> regular_size() const { return source_.size; }

  private:
    friend result<input_file> open_input(const std::string& path);
    explicit input_file(opened_input opened);

    native_file file_;
    file_identity identity_;
    byte_source source_;
};

// Opens the file at `path` for reading. A failure's reason, here or in a
// read, is the system's message for its error ("No such file or directory").
result<input_file> open_input(const std::string& path);

// identity_of(path), the file a path names, is the system's (system/system.h).

}  // namespace ddm2it
