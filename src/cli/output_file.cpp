#include "cli/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include "cli/descriptor.h"

namespace ddm2it {

namespace {

// Internal outcomes are 0 or a system error number; this one is neither.
constexpr int not_a_module = -1;

constexpr int max_temporary_attempts = 100;
constexpr std::array<char, 4> module_signature = {'I', 'M', 'P', 'M'};
constexpr std::array<int, 3> stopping_signals = {SIGINT, SIGTERM, SIGHUP};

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

// Makes the new file's bytes durable before it takes the old one's place.
bool sync_file(int fd) {
    return ::fsync(fd) == 0 || errno == EINVAL;
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The signals a user sends to stop a run, held back for as long as a
// temporary name exists, so that the name can be removed before one of them
// ends the process. Restoring the mask lets a held signal take effect.
class held_signals {
  public:
    held_signals() {
        sigemptyset(&held_);
        for (const int signal_number : stopping_signals) sigaddset(&held_, signal_number);
        sigemptyset(&previous_);
        ::sigprocmask(SIG_BLOCK, &held_, &previous_);
    }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;
    ~held_signals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

    // Whether one of them came while held; one that the process blocked
    // before stays pending after, and is none of this run's business.
    bool arrived() const {
        sigset_t pending;
        sigemptyset(&pending);
        if (::sigpending(&pending) != 0) return false;
        for (const int signal_number : stopping_signals) {
            if (sigismember(&pending, signal_number) == 1 && sigismember(&previous_, signal_number) != 1)
                return true;
        }
        return false;
    }

  private:
    sigset_t held_;
    sigset_t previous_;
};

// A temporary name in a directory, removed on every path out unless it was
// renamed into place.
class temporary_name {
  public:
    temporary_name(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
    temporary_name(const temporary_name&) = delete;
    temporary_name& operator=(const temporary_name&) = delete;
    ~temporary_name() {
        if (!name_.empty()) ::unlinkat(directory_, name_.c_str(), 0);
    }
    const char* c_str() const { return name_.c_str(); }
    void renamed() { name_.clear(); }

  private:
    int directory_;
    std::string name_;
};

std::string temporary_text(int attempt) {
    return ".ddm2it-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

// Where a file is listed: an open directory and the name in it.
struct entry {
    descriptor directory;
    std::string name;
};

// The directory part of `path` ("." or "/" where it has none) and its last component.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry `path` names when its last component lists `file` itself.
std::optional<entry> entry_at(const std::string& path, const struct stat& file) {
    auto [directory_path, name] = split_path(path);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    descriptor directory(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat listed {};
    if (!directory.is_open() || ::fstatat(directory.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(listed, file))
        return std::nullopt;
    return entry{std::move(directory), std::move(name)};
}

// The entry that lists the open file `fd`, as the kernel found it: the path
// given when its last component is the file, else (a link, a descriptor under
// /proc) the path the kernel keeps for the open file.
std::optional<entry> entry_of(const std::string& path, int fd, const struct stat& file) {
    if (auto found = entry_at(path, file)) return found;
    std::string kept(PATH_MAX, '\0');
    const ssize_t length = ::readlink(descriptor_path(fd).c_str(), kept.data(), kept.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= kept.size()) return std::nullopt;
    kept.resize(static_cast<std::size_t>(length));
    if (kept.front() != '/') return std::nullopt;
    return entry_at(kept, file);
}

// A kernel or file system without unnamed files says so in one of these ways.
bool lacks_unnamed_files(int error_number) {
    return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// The directory would not take a new file there (not writable, or sticky and
// the file another user's); the old file can still be written in place.
bool refused_by_directory(int error_number) {
    return error_number == EACCES || error_number == EPERM;
}

// Gives the open, unnamed file `fd` the name `name` in `directory`.
int link_open_file(int fd, int directory, const char* name) {
    if (::linkat(AT_FDCWD, descriptor_path(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // No /proc: linking the descriptor itself needs a privilege, but may be had.
    return ::linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the open, unnamed file a temporary name in its directory.
int link_under_temporary_name(int fd, int directory, std::optional<temporary_name>& temporary) {
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::string name = temporary_text(attempt);
        const int error_number = link_open_file(fd, directory, name.c_str());
        if (error_number == 0) {
            temporary.emplace(directory, name);
            return 0;
        }
        if (error_number != EEXIST) return error_number;
    }
    return EEXIST;
}

// Makes a new, empty file in `directory` under a temporary name.
descriptor create_under_temporary_name(int directory, mode_t mode, std::optional<temporary_name>& temporary) {
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        const std::string name = temporary_text(attempt);
        descriptor file(::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (file.is_open()) {
            temporary.emplace(directory, name);
            return file;
        }
        if (errno != EEXIST) return file;
    }
    errno = EEXIST;
    return descriptor();
}

// Gives a new file what belonged to the one it replaces: owner and group
// where they differ (always possible for root), and the permission bits
// without set-user-ID and set-group-ID.
int take_over_ownership(int fd, const struct stat& old) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return errno;
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return EPERM;
    return ::fchmod(fd, old.st_mode & 01777) == 0 ? 0 : errno;
}

// Writes `bytes` into a new file in `place.directory` and puts it under
// `place.name`: over the file `old` there, or as a new name when `old` is null.
int put_new_file(const entry& place, const struct stat* old, std::span<const std::uint8_t> bytes,
                 const replace_options& options) {
    const int directory = place.directory.get();
    // A new name gets the usual mode (0666 narrowed by the umask); a replacement
    // is private until it has the old file's bits.
    const mode_t mode = old == nullptr ? 0666 : 0600;
    // Destroyed in reverse order: the file is closed, then a temporary name
    // removed, then held signals let through.
    std::optional<held_signals> held;
    std::optional<temporary_name> temporary;
    descriptor file;
    if (options.unnamed_new_file) file = descriptor(::openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode));
    if (!file.is_open()) {
        if (options.unnamed_new_file && !lacks_unnamed_files(errno)) return errno;
        held.emplace();
        file = create_under_temporary_name(directory, mode, temporary);
        if (!file.is_open()) return errno;
    }
    if (old != nullptr) {
        if (const int error_number = take_over_ownership(file.get(), *old); error_number != 0) return error_number;
    }
    if (!write_all(file.get(), bytes) || !sync_file(file.get())) return errno;

    if (!temporary) {
        // The unnamed file: a new name is linked in one step; an old file is
        // replaced by a rename, which needs a name to rename from.
        if (old == nullptr) return link_open_file(file.get(), directory, place.name.c_str());
        held.emplace();
        if (const int error_number = link_under_temporary_name(file.get(), directory, temporary); error_number != 0)
            return error_number;
    } else if (file.close() != 0) {
        return errno;
    }
    if (held->arrived()) return EINTR;
    if (::renameat(directory, temporary->c_str(), directory, place.name.c_str()) != 0) return errno;
    temporary->renamed();
    return 0;
}

// Truncates the open regular file and writes `bytes` into it, as `>` does.
int overwrite(descriptor& file, const struct stat& status, std::span<const std::uint8_t> bytes) {
    // Whatever the file was, a module is no program to run with its owner's rights.
    if ((status.st_mode & (S_ISUID | S_ISGID)) != 0) (void)::fchmod(file.get(), status.st_mode & 01777);
    if (::ftruncate(file.get(), 0) != 0 || !write_all(file.get(), bytes)) return errno;
    return file.close() == 0 ? 0 : errno;
}

// A pipe, terminal or device is written in place, opened by its own path.
int write_to_path(const std::string& path, std::span<const std::uint8_t> bytes) {
    descriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open() || !write_all(file.get(), bytes)) return errno;
    return file.close() == 0 ? 0 : errno;
}

// 0 when the open regular file is empty or begins as a module does.
int check_replaceable(int fd, const struct stat& status) {
    if (status.st_size == 0) return 0;
    std::array<char, module_signature.size()> start{};
    ssize_t got = 0;
    do {
        got = ::pread(fd, start.data(), start.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return errno;
    return static_cast<std::size_t>(got) == start.size() && start == module_signature ? 0 : not_a_module;
}

// Puts `bytes` in place of the regular file open as `file`, which `path` names.
int replace_open_file(const std::string& path, descriptor& file, const struct stat& status,
                      std::span<const std::uint8_t> bytes, const replace_options& options) {
    if (const int error_number = check_replaceable(file.get(), status); error_number != 0) return error_number;
    // A deleted file that a descriptor keeps open has no name to replace.
    if (status.st_nlink > 0) {
        if (const auto place = entry_of(path, file.get(), status)) {
            const int error_number = put_new_file(*place, &status, bytes, options);
            if (!refused_by_directory(error_number)) return error_number;
        }
    }
    return overwrite(file, status, bytes);
}

// The last component of `path` names no file: either nothing, or a link to a
// file that does not exist yet, which the kernel creates as `>` would.
int create_file(const std::string& path, std::span<const std::uint8_t> bytes, const replace_options& options) {
    auto [directory_path, name] = split_path(path);
    if (name.empty()) return ENOENT;
    descriptor directory(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.is_open()) return errno;
    struct stat listed {};
    if (::fstatat(directory.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return errno;
        return put_new_file(entry{std::move(directory), std::move(name)}, nullptr, bytes, options);
    }
    if (!S_ISLNK(listed.st_mode)) return EEXIST;  // made by someone else since the open

    // The kernel creates the file the link points to, with its protections;
    // that empty file shows where the module goes, and is removed again so
    // that the name appears only with the complete module.
    descriptor made(::open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat status {};
    if (!made.is_open() || ::fstat(made.get(), &status) != 0) return errno;
    if (!S_ISREG(status.st_mode) || status.st_size != 0) return replace_open_file(path, made, status, bytes, options);
    auto place = entry_of(path, made.get(), status);
    if (!place) return overwrite(made, status, bytes);
    if (::unlinkat(place->directory.get(), place->name.c_str(), 0) != 0) return errno;
    return put_new_file(*place, nullptr, bytes, options);
}

int put_file(const std::string& path, std::span<const std::uint8_t> bytes, const replace_options& options) {
    struct stat on_path {};
    if (::stat(path.c_str(), &on_path) == 0 && !S_ISREG(on_path.st_mode)) return write_to_path(path, bytes);
    // A regular file or nothing (a failed stat fails the open the same way).
    descriptor file(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!file.is_open()) return errno == ENOENT ? create_file(path, bytes, options) : errno;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) {
        // It changed since the stat; written in place, as it now is.
        if (!write_all(file.get(), bytes)) return errno;
        return file.close() == 0 ? 0 : errno;
    }
    return replace_open_file(path, file, status, bytes, options);
}

}  // namespace

checked replace_file(const std::string& path, std::span<const std::uint8_t> bytes, const replace_options& options) {
    const int error_number = put_file(path, bytes, options);
    if (error_number == 0) return {};
    if (error_number == not_a_module) return fail(not_a_module_reason);
    return fail(std::strerror(error_number));
}

}  // namespace ddm2it
