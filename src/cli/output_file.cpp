#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "cli/descriptor.h"

namespace ddm2it {

namespace {

constexpr int max_link_hops = 40;
constexpr int max_temporary_attempts = 100;

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

// The directory part of `path`, with its trailing slash; empty for a name in
// the current directory.
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through symbolic links to the name that is to be replaced;
// the final name need not exist yet.
int resolve_links(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
        link.resize(static_cast<std::size_t>(length));
        target = (!link.empty() && link.front() == '/') ? link : directory_of(target) + link;
    }
    return ELOOP;
}

// A device, a pipe or anything else that is not a regular file is written in
// place: it cannot be replaced, and truncating it means nothing.
int write_in_place(const std::string& target, std::span<const std::uint8_t> bytes) {
    descriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.get() < 0) return errno;
    if (!write_all(file.get(), bytes)) return errno;
    if (file.close() != 0) return errno;
    return 0;
}

// Creates a new, empty file beside the target; the mode 0666 is narrowed by
// the umask as for any new file.
int create_temporary(const std::string& directory, std::string& name) {
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        name = directory + ".ddm2it-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes the new file's bytes durable before the rename puts it in place.
bool sync_file(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;
}

// Writes `bytes` into the temporary file and renames it over `target`.
int write_and_rename(const std::string& target, const struct stat* existing,
                     std::span<const std::uint8_t> bytes) {
    std::string temporary;
    descriptor file(create_temporary(directory_of(target), temporary));
    if (file.get() < 0) return errno;
    const bool done = (existing == nullptr || ::fchmod(file.get(), existing->st_mode & 07777) == 0) &&
                      write_all(file.get(), bytes) && sync_file(file.get()) && file.close() == 0 &&
                      ::rename(temporary.c_str(), target.c_str()) == 0;
    if (done) return 0;
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return error_number;
}

}  // namespace

int replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string target;
    if (const int error_number = resolve_links(path, target); error_number != 0) return error_number;
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) return errno;
        return write_and_rename(target, nullptr, bytes);
    }
    if (!S_ISREG(status.st_mode)) return write_in_place(target, bytes);
    // A file its owner made read-only stays as it is, as a plain overwrite would.
    if (::access(target.c_str(), W_OK) != 0) return errno;
    return write_and_rename(target, &status, bytes);
}

}  // namespace ddm2it
