// Input files mapped into memory rather than read: no copy of their bytes is
// made, the pages are the system's file cache itself. A mapped file that
// shrinks loses the pages past its new end, whose bytes then read as zeros
// instead of ending the process (see mapped_bytes_lost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "cli/input_file.h"

namespace ddm2it {

// What a mapped file that lost bytes reports, as a reason for could_not_open.
inline constexpr const char* lost_bytes_reason = "file shrank while it was read";

// A regular file's bytes in memory, private to the process: bytes changed
// through it stay in memory, the file is never written. Unmapped when it goes.
class mapped_file {
  public:
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file();

    std::span<std::uint8_t> bytes() const { return {mapping_.begin, mapping_.size}; }

  private:
    friend std::shared_ptr<mapped_file> map_input(const input_file& file);
    explicit mapped_file(const file_mapping& mapping) : mapping_(mapping) {}

    file_mapping mapping_;
};

// The whole of `file` mapped, when it is a regular file that is not empty and
// the system maps it; nothing otherwise (its source then reads it as before).
// Only the bytes looked at are ever read from the file.
std::shared_ptr<mapped_file> map_input(const input_file& file);

// mapped_bytes_lost(bytes), whether a mapped file lost bytes while it was
// mapped, is the system's (system/system.h): from the page where a look
// found it, the rest of the mapping reads as zeros.

}  // namespace ddm2it
