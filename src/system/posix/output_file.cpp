// Output files on a POSIX system: a new file made unnamed (O_TMPFILE) where
// the system can, or under a temporary name, and put in place by a link or a
// rename.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "system/posix/descriptor.h"
#include "system/file_bytes.h"
#include "system/system.h"

namespace ddm2it {

namespace {

// What this system offers beyond POSIX, as the build found it when it was
// configured: Linux has all of it; elsewhere a new file always gets a
// temporary name, and the hints are left out.
#if DDM2IT_HAVE_O_PATH
constexpr int directory_only = O_PATH;
#else
constexpr int directory_only = O_RDONLY;
#endif

// Makes an unnamed file in `directory`, or fails as a file system without
// unnamed files does (EOPNOTSUPP).
int open_unnamed_file(int directory, mode_t mode) {
#if DDM2IT_HAVE_O_TMPFILE
    return ::openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
#else
    static_cast<void>(directory);
    static_cast<void>(mode);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

// Has the system start writing a written range of the file to the disk.
void start_writeback(int fd, std::size_t offset, std::size_t length) {
#if DDM2IT_HAVE_SYNC_FILE_RANGE
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(fd);
    static_cast<void>(offset);
    static_cast<void>(length);
#endif
}

constexpr int max_temporary_attempts = 100;
constexpr std::array<int, 3> stopping_signals = {SIGINT, SIGTERM, SIGHUP};

// Closes the file now: a failed close can mean lost data.
checked close_file(descriptor& file) {
    if (file.close() != 0) return system_failure(errno);
    return {};
}

// Writes `bytes` into the open file, from where it stands, and closes it.
checked write_and_close(descriptor& file, std::span<const std::uint8_t> bytes) {
    if (checked written = write_all(file.get(), bytes); !written) return written;
    return close_file(file);
}

// Writes `bytes` into the new file a piece at a time, and has the system
// start writing each piece to the disk while the next is copied, so that the
// fsync after it finds most of the file on its way. Starting the writeback
// is only a hint, and its failure is left to the fsync to report; the bytes
// written are the same as one write of them all.
checked write_with_writeback(int fd, const file_bytes& bytes) {
    const std::size_t size = bytes.size();
    // Made bytes are made a piece at a time, into one piece's room.
    std::unique_ptr<std::uint8_t[]> room;
    if (bytes.made != nullptr)
        room = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(new_file_piece_size, size));
    for (std::size_t offset = 0; offset < size;) {
        const std::size_t length = std::min(new_file_piece_size, size - offset);
        std::span<const std::uint8_t> piece;
        if (bytes.made != nullptr) {
            bytes.made->fill(offset, {room.get(), length});
            piece = {room.get(), length};
        } else {
            piece = bytes.whole.subspan(offset, length);
        }
        if (checked written = write_all(fd, piece); !written) return written;
        // The last piece goes to the disk with the fsync that follows.
        if (offset + length < size) start_writeback(fd, offset, length);
        offset += length;
    }
    return {};
}

// Makes the new file's bytes durable before it takes the old one's place.
checked sync_file(int fd) {
    if (::fsync(fd) != 0 && errno != EINVAL) return system_failure(errno);
    return {};
}

std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Temporary names of this run, for the handler of the signals a user sends
// to stop it, which removes them before the signal takes effect. A signal
// handler reaches nothing but globals, hence this one table; it is shared by
// the threads of a batch, each taking a free slot.
//
// A slot is being made from the moment a thread takes it until its name is
// made (or could not be), and the thread holds the stopping signals off
// meanwhile, so that the handler never runs on it then. The handler first
// marks the stop as begun, then waits out every slot being made and removes
// every live name; a thread that takes a slot looks for the mark before it
// makes a name, and once it is set makes none. Either the handler sees a
// slot taken, or the thread sees the mark: no name is made after the
// handler's pass, and the process ends only after it.
struct live_name {
    std::atomic<int> state{0};  // free, being made, or live
    int directory = -1;
    std::array<char, 64> name{};
};
constexpr int slot_free = 0;
constexpr int slot_making = 1;
constexpr int slot_live = 2;
// One for each of the most songs a batch converts at once (-j 1024); a
// thread holds at most one.
std::array<live_name, 1024> live_names;
std::atomic<bool> stop_begun{false};

extern "C" void remove_live_names(int signal_number) {
    stop_begun.store(true);
    for (live_name& slot : live_names) {
        int state = slot.state.load();
        // A name being made on another thread is made, or given up, in a moment.
        for (; state == slot_making; state = slot.state.load()) ::sched_yield();
        if (state == slot_live) ::unlinkat(slot.directory, slot.name.data(), 0);
    }
    // Ends the process as the signal would have: it is delivered again, with
    // its default action, once this handler returns.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Installs the handler for the stopping signals the process does not ignore.
void handle_stopping_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal_number : stopping_signals) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = remove_live_names;
            handler.sa_flags = SA_RESTART;
            sigfillset(&handler.sa_mask);
            ::sigaction(signal_number, &handler, nullptr);
        }
    });
}

// Holds the stopping signals off the calling thread for as long as it lives.
class stopping_signals_held {
  public:
    stopping_signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : stopping_signals) sigaddset(&held, signal_number);
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    stopping_signals_held(const stopping_signals_held&) = delete;
    stopping_signals_held& operator=(const stopping_signals_held&) = delete;
    ~stopping_signals_held() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

  private:
    sigset_t before_{};
};

// A temporary name in a directory, listed for the signal handler from before
// the name is made, and removed on every path out unless renamed into place.
class temporary_name {
  public:
    // Makes `name` in `directory` with `make_name(name)`, which gives whether
    // it made it (errno saying why not). Fails with EAGAIN when the name is
    // too long or the table full, and with make_name's error.
    template <typename Make>
    static result<temporary_name> make(int directory, const std::string& name, const replace_options& options,
                                       Make make_name) {
        if (name.size() >= live_name{}.name.size()) return system_failure(EAGAIN);
        handle_stopping_signals();
        const stopping_signals_held held;
        for (std::size_t index = 0; index < live_names.size(); ++index) {
            live_name& slot = live_names[index];
            int expected = slot_free;
            if (!slot.state.compare_exchange_strong(expected, slot_making)) continue;
            if (stop_begun.load()) {
                // The handler has begun or passed this slot: no name is made,
                // and the process is about to end.
                slot.state.store(slot_free);
                for (;;) ::pause();
            }
            slot.directory = directory;
            std::copy(name.begin(), name.end(), slot.name.begin());
            slot.name[name.size()] = '\0';
            if (options.before_temporary_name_is_made) options.before_temporary_name_is_made();
            if (!make_name(slot.name.data())) {
                const int error_number = errno;
                slot.state.store(slot_free);
                return system_failure(error_number);
            }
            slot.state.store(slot_live);
            return temporary_name(index);
        }
        return system_failure(EAGAIN);
    }
    temporary_name(temporary_name&& other) noexcept
        : index_(std::exchange(other.index_, no_slot)), renamed_(other.renamed_) {}
    temporary_name& operator=(temporary_name&& other) noexcept {
        if (this != &other) {
            release();
            index_ = std::exchange(other.index_, no_slot);
            renamed_ = other.renamed_;
        }
        return *this;
    }
    temporary_name(const temporary_name&) = delete;
    temporary_name& operator=(const temporary_name&) = delete;
    ~temporary_name() { release(); }
    const char* c_str() const { return live_names[index_].name.data(); }
    // The name is no longer this run's: renamed into place.
    void forget() { renamed_ = true; }

  private:
    static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
    explicit temporary_name(std::size_t index) : index_(index) {}
    void release() {
        if (index_ == no_slot) return;
        live_name& slot = live_names[index_];
        if (!renamed_) ::unlinkat(slot.directory, slot.name.data(), 0);
        slot.state.store(slot_free);
        index_ = no_slot;
    }
    std::size_t index_;
    bool renamed_ = false;
};

// A name no other temporary of this process has, so that the threads of a
// batch never take each other's.
std::string temporary_text() {
    static std::atomic<unsigned> made{0};
    return ".ddm2it-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + ".tmp";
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
    descriptor directory(::open(directory_path.c_str(), directory_only | O_DIRECTORY | O_CLOEXEC));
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
bool refused_by_directory(const checked& put) {
    return !put && (put.error().error_number == EACCES || put.error().error_number == EPERM);
}

// Gives the open, unnamed file `fd` the name `name` in `directory`.
checked link_open_file(int fd, int directory, const char* name) {
    if (::linkat(AT_FDCWD, descriptor_path(fd).c_str(), directory, name, AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno != ENOENT) return system_failure(errno);
#if DDM2IT_HAVE_AT_EMPTY_PATH
    // No /proc: linking the descriptor itself needs a privilege, but may be had.
    if (::linkat(fd, "", directory, name, AT_EMPTY_PATH) != 0) return system_failure(errno);
    return {};
#else
    return system_failure(ENOENT);
#endif
}

// Gives the open, unnamed file a temporary name in its directory.
checked link_under_temporary_name(int fd, int directory, std::optional<temporary_name>& temporary,
                                  const replace_options& options) {
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        result<temporary_name> made =
            temporary_name::make(directory, temporary_text(), options, [&](const char* name) {
                const checked linked = link_open_file(fd, directory, name);
                if (!linked) errno = linked.error().error_number;
                return linked.ok();
            });
        if (made) {
            temporary.emplace(std::move(*made));
            return {};
        }
        if (made.error().error_number != EEXIST) return made.error();
    }
    return system_failure(EEXIST);
}

// Makes a new, empty file in `directory` under a temporary name.
result<descriptor> create_under_temporary_name(int directory, mode_t mode,
                                               std::optional<temporary_name>& temporary,
                                               const replace_options& options) {
    for (int attempt = 0; attempt < max_temporary_attempts; ++attempt) {
        descriptor file;
        result<temporary_name> made =
            temporary_name::make(directory, temporary_text(), options, [&](const char* name) {
                file = descriptor(::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
                return file.is_open();
            });
        if (made) {
            temporary.emplace(std::move(*made));
            return result<descriptor>(std::move(file));
        }
        if (made.error().error_number != EEXIST) return made.error();
    }
    return system_failure(EEXIST);
}

// Gives a new file what belonged to the one it replaces: owner and group
// where they differ (always possible for root), and the permission bits
// without set-user-ID and set-group-ID.
checked take_over_ownership(int fd, const struct stat& old) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return system_failure(errno);
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return system_failure(EPERM);
    if (::fchmod(fd, old.st_mode & 01777) != 0) return system_failure(errno);
    return {};
}

// Writes `bytes` into a new file in `place.directory` and puts it under
// `place.name`: over the file `old` there, or as a new name when `old` is null.
checked put_new_file(const entry& place, const struct stat* old, const file_bytes& bytes,
                     const replace_options& options) {
    const int directory = place.directory.get();
    // A new name gets the usual mode (0666 narrowed by the umask); a replacement
    // is private until it has the old file's bits.
    const mode_t mode = old == nullptr ? 0666 : 0600;
    // Destroyed in reverse order: the file is closed before a temporary name is removed.
    std::optional<temporary_name> temporary;
    descriptor file;
    if (options.unnamed_new_file)
        file = descriptor(open_unnamed_file(directory, mode));
    if (!file.is_open()) {
        if (options.unnamed_new_file && !lacks_unnamed_files(errno)) return system_failure(errno);
        result<descriptor> created = create_under_temporary_name(directory, mode, temporary, options);
        if (!created) return created.error();
        file = std::move(*created);
    }
    if (old != nullptr) {
        if (checked owned = take_over_ownership(file.get(), *old); !owned) return owned;
    }
    if (checked written = write_with_writeback(file.get(), bytes); !written) return written;
    if (bytes.made != nullptr && bytes.made->before_put) {
        if (checked go_on = bytes.made->before_put(); !go_on) return go_on;
    }
    if (checked synced = sync_file(file.get()); !synced) return synced;

    if (!temporary) {
        // The unnamed file: a new name is linked in one step; an old file is
        // replaced by a rename, which needs a name to rename from.
        if (old == nullptr) return link_open_file(file.get(), directory, place.name.c_str());
        const checked linked = link_under_temporary_name(file.get(), directory, temporary, options);
        if (!linked) return linked;
    } else if (checked closed = close_file(file); !closed) {
        return closed;
    }
    if (::renameat(directory, temporary->c_str(), directory, place.name.c_str()) != 0)
        return system_failure(errno);
    temporary->forget();
    return {};
}

// Truncates the open regular file and writes `bytes` into it, as `>` does.
checked overwrite(descriptor& file, const struct stat& status, const file_bytes& bytes) {
    const result<std::span<const std::uint8_t>> all = whole_bytes(bytes);
    if (!all) return all.error();
    // Whatever the file was, a module is no program to run with its owner's rights.
    if ((status.st_mode & (S_ISUID | S_ISGID)) != 0) (void)::fchmod(file.get(), status.st_mode & 01777);
    if (::ftruncate(file.get(), 0) != 0) return system_failure(errno);
    return write_and_close(file, *all);
}

// A pipe, terminal or device is written in place, opened by its own path.
// O_CREAT, as `>` opens, has the kernel apply its protections for pipes in
// sticky directories (fs.protected_fifos); nothing is created where it exists.
checked write_to_path(const std::string& path, const file_bytes& bytes) {
    const result<std::span<const std::uint8_t>> all = whole_bytes(bytes);
    if (!all) return all.error();
    descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file.is_open()) return system_failure(errno);
    return write_and_close(file, *all);
}

// Whether the open regular file may be replaced: when it is empty or begins
// with `options.required_start`; otherwise it fails with `options.refusal`.
checked check_replaceable(int fd, const struct stat& status, const replace_options& options) {
    const std::string_view start = options.required_start;
    if (status.st_size == 0 || start.empty()) return {};
    std::array<char, 16> found{};
    const std::size_t wanted = std::min(start.size(), found.size());
    ssize_t got = 0;
    do {
        got = ::pread(fd, found.data(), wanted, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return system_failure(errno);
    if (std::string_view(found.data(), static_cast<std::size_t>(got)) != start.substr(0, wanted))
        return fail(std::string(options.refusal));
    return {};
}

// Puts `bytes` in place of the regular file open as `file`, which `path` names.
checked replace_open_file(const std::string& path, descriptor& file, const struct stat& status,
                          const file_bytes& bytes, const replace_options& options) {
    if (checked replaceable = check_replaceable(file.get(), status, options); !replaceable) {
        return replaceable;
    }
    // A deleted file that a descriptor keeps open has no name to replace.
    if (status.st_nlink > 0) {
        if (const auto place = entry_of(path, file.get(), status)) {
            checked put = put_new_file(*place, &status, bytes, options);
            if (!refused_by_directory(put)) return put;
        }
    }
    return overwrite(file, status, bytes);
}

// The last component of `path` names no file: either nothing, or a link to a
// file that does not exist yet, which the kernel creates as `>` would.
checked create_file(const std::string& path, const file_bytes& bytes, const replace_options& options) {
    auto [directory_path, name] = split_path(path);
    if (name.empty()) return system_failure(ENOENT);
    descriptor directory(::open(directory_path.c_str(), directory_only | O_DIRECTORY | O_CLOEXEC));
    if (!directory.is_open()) return system_failure(errno);
    struct stat listed {};
    if (::fstatat(directory.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return system_failure(errno);
        return put_new_file(entry{std::move(directory), std::move(name)}, nullptr, bytes, options);
    }
    if (!S_ISLNK(listed.st_mode)) return system_failure(EEXIST);  // made by someone else since the open

    // The kernel creates the file the link points to, with its protections;
    // that empty file shows where the module goes, and is removed again so
    // that the name appears only with the complete module.
    descriptor made(::open(path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat status {};
    if (!made.is_open() || ::fstat(made.get(), &status) != 0) return system_failure(errno);
    if (!S_ISREG(status.st_mode) || status.st_size != 0)
        return replace_open_file(path, made, status, bytes, options);
    auto place = entry_of(path, made.get(), status);
    if (!place) return overwrite(made, status, bytes);
    if (::unlinkat(place->directory.get(), place->name.c_str(), 0) != 0) return system_failure(errno);
    return put_new_file(*place, nullptr, bytes, options);
}

checked replace_file_bytes(const std::string& path, const file_bytes& bytes, const replace_options& options) {
    struct stat on_path {};
    const bool exists = ::stat(path.c_str(), &on_path) == 0;
    if (exists && !S_ISREG(on_path.st_mode)) return write_to_path(path, bytes);
    // A regular file, opened with O_CREAT as `>` opens it, so that the kernel
    // applies its protections for other users' files in sticky directories
    // (fs.protected_regular); or nothing, which a failed stat fails the same way.
    descriptor file(::open(path.c_str(), O_RDWR | (exists ? O_CREAT : 0) | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file.is_open()) {
        if (errno == ENOENT) return create_file(path, bytes, options);
        return system_failure(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return system_failure(errno);
    // A file that changed since the stat is written in place, as it now is.
    if (!S_ISREG(status.st_mode)) {
        const result<std::span<const std::uint8_t>> all = whole_bytes(bytes);
        if (!all) return all.error();
        return write_and_close(file, *all);
    }
    return replace_open_file(path, file, status, bytes, options);
}

}  // namespace

checked replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                     const replace_options& options) {
    return replace_file_bytes(path, file_bytes{bytes}, options);
}

checked replace_file(const std::string& path, const made_bytes& bytes, const replace_options& options) {
    return replace_file_bytes(path, file_bytes{{}, &bytes}, options);
}

checked write_standard_output(std::span<const std::uint8_t> bytes) {
    // Whatever the program printed before goes out ahead of the module.
    if (std::fflush(stdout) != 0) return system_failure(errno);
    return write_all(STDOUT_FILENO, bytes);
}

}  // namespace ddm2it
