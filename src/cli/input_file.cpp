#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "cli/descriptor.h"

namespace ddm2it {

namespace {

constexpr std::size_t read_chunk = 1 << 16;

file_identity identity_of_stat(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Reads to the end of the file: `expected` bytes straight into place, then in
// chunks for whatever a growing or non-regular file still gives.
bool read_all(int fd, std::vector<std::uint8_t>& into, std::size_t expected) {
    into.resize(expected);
    std::size_t filled = 0;
    std::array<std::uint8_t, read_chunk> chunk;  // filled by read() before any use; not cleared
    for (;;) {
        const bool direct = filled < into.size();
        std::uint8_t* destination = direct ? into.data() + filled : chunk.data();
        const std::size_t room = direct ? into.size() - filled : chunk.size();
        const ssize_t got = ::read(fd, destination, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        if (!direct) into.insert(into.end(), chunk.begin(), chunk.begin() + got);
        filled += static_cast<std::size_t>(got);
    }
    into.resize(filled);
    return true;
}

}  // namespace

result<loaded_file> load_file(const std::string& path) {
    descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return fail(std::strerror(errno));
    loaded_file loaded;
    loaded.identity = identity_of_stat(status);
    const std::size_t expected = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    if (!read_all(file.get(), loaded.bytes, expected)) return fail(std::strerror(errno));
    return loaded;
}

std::optional<file_identity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_of_stat(status);
}

}  // namespace ddm2it
