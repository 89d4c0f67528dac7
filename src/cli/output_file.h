// Replacing the output file without ever leaving a half-written one behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ddm2it {

// Puts `bytes` at `path`. A regular file (or a new one) is written beside the
// target and renamed over it, so a failure leaves whatever was there before;
// a link is followed and its target replaced; a device or pipe is written
// directly. Returns 0, or the system's error number on failure.
int replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace ddm2it
