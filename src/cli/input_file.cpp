#include "cli/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace ddm2it {

namespace {

file_identity identity_of_stat(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Reads a regular file, `fd` freshly opened, by offset: in order from where
// it keeps the next byte, and ahead of it.
byte_source regular_file_source(int fd, std::uint64_t size) {
    const auto next = std::make_shared<std::uint64_t>(0);
    const auto read_ahead = [fd, next](std::span<std::uint8_t> into,
                                       std::uint64_t ahead) -> result<std::size_t> {
        for (;;) {
            const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(*next + ahead));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return fail(std::strerror(errno));
        }
    };
    const auto skip = [next](std::uint64_t count) { *next += count; };
    return {[read_ahead, skip](std::span<std::uint8_t> into) -> result<std::size_t> {
                auto got = read_ahead(into, 0);
                if (got) skip(*got);
                return got;
            },
            size, read_ahead, skip};
}

// Reads from `fd` as the readers ask, retrying a read that a signal broke off.
byte_source descriptor_source(int fd, std::optional<std::uint64_t> size) {
    if (size) return regular_file_source(fd, *size);
    return {[fd](std::span<std::uint8_t> into) -> result<std::size_t> {
                for (;;) {
                    const ssize_t got = ::read(fd, into.data(), into.size());
                    if (got >= 0) return static_cast<std::size_t>(got);
                    if (errno != EINTR) return fail(std::strerror(errno));
                }
            },
            size};
}

}  // namespace

input_file::input_file(descriptor fd, file_identity identity, std::optional<std::uint64_t> size)
    : fd_(std::move(fd)), identity_(identity), source_(descriptor_source(fd_.get(), size)) {}

result<input_file> open_input(const std::string& path) {
    descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) return fail(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(std::strerror(errno));
    // Files that report no size (pipes, devices, many files under /proc)
    // are read as far as the reader asks all the same.
    std::optional<std::uint64_t> size;
    if (S_ISREG(status.st_mode) && status.st_size > 0) size = static_cast<std::uint64_t>(status.st_size);
    return input_file(std::move(fd), identity_of_stat(status), size);
}

std::optional<file_identity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_of_stat(status);
}

}  // namespace ddm2it
