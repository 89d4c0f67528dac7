// Input files on a POSIX system: descriptors, read by offset where the file
// is a regular one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "system/system.h"

namespace ddm2it {

namespace {

// Inode numbers repeat across file systems, so only device and inode together tell two files
// apart.
file_identity identity_of_stat(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

int descriptor_of(std::intptr_t file) {
    return static_cast<int>(file);
}

}  // namespace

native_file& native_file::operator=(native_file&& other) noexcept {
    // Without this check, a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (is_open()) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, none);
    }
    return *this;
}

native_file::~native_file() {
    if (is_open()) ::close(static_cast<int>(handle_));
}

result<opened_input> open_for_reading(const std::string& path) {
    native_file file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) return fail(error_text(errno));
    struct stat status {};
    // The message is built from errno before `file` is destroyed, so the close on the way out
    // cannot change the reason reported.
    if (::fstat(descriptor_of(file.get()), &status) != 0) return fail(error_text(errno));
    // Files that report no size (pipes, devices, many files under /proc)
    // are read as far as the reader asks all the same.
    std::optional<std::uint64_t> size;
    // An empty regular file also gets no size, rather than a size of 0.
    if (S_ISREG(status.st_mode) && status.st_size > 0) size = static_cast<std::uint64_t>(status.st_size);
    return opened_input{std::move(file), identity_of_stat(status), size};
}

// Leaves the descriptor's own position alone, and fails on a pipe, which cannot seek. One call may
// give fewer bytes than `into` holds; 0 means the end of the file when `into` is not empty.
result<std::size_t> read_file_at(std::intptr_t file, std::span<std::uint8_t> into,
                                 std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(descriptor_of(file), into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(error_text(errno));
    }
}

// Reads from the descriptor's position and moves it on, so successive calls continue the stream; a
// signal before any byte arrives only restarts the read.
result<std::size_t> read_file_on(std::intptr_t file, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t got = ::read(descriptor_of(file), into.data(), into.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(error_text(errno));
    }
}

// Follows links, so a link and its target compare equal; any failure of stat, not just a missing
// file, gives nothing.
std::optional<file_identity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_of_stat(status);
}

}  // namespace ddm2it
