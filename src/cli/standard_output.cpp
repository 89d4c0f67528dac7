#include "cli/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ddm2it {

checked write_standard_output(std::span<const std::uint8_t> bytes) {
    // Whatever the program printed before goes out ahead of the module.
    if (std::fflush(stdout) != 0) return system_failure(errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return system_failure(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace ddm2it
