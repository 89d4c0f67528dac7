#include "cli/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/descriptor.h"

namespace ddm2it {

checked write_standard_output(std::span<const std::uint8_t> bytes) {
    // Whatever the program printed before goes out ahead of the module.
    if (std::fflush(stdout) != 0) return system_failure(errno);
    return write_all(STDOUT_FILENO, bytes);
}

}  // namespace ddm2it
