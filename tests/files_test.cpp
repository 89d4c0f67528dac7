#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/output_file.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// It begins with a module's four bytes, so a second replace_file over it is accepted; the zero and
// the values above 127 would show content treated as text.
const bytes module_bytes = {'I', 'M', 'P', 'M', 0, 1, 2, 3, 250, 251, 252};
// An older module: only a file that begins as a module is replaced.
const bytes old_bytes = {'I', 'M', 'P', 'M', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// lstat does not follow a link, so this is the mode of the name itself, file type included;
// comparisons of permissions mask it with 07777. If the call fails, the test is marked as failed
// and the mode is 0.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode;
}

// Describes a link as itself, as mode_of does; a failed call marks the test as failed and gives a
// record of zeros.
struct stat status_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

// The reason replace_file gave, or "" for success.
std::string reason_of(const checked& outcome) {
    return outcome ? std::string() : outcome.reason();
}

// Expected reasons are compared as whole text, so replace_file has to give the bare system
// message, with no path or prefix added.
std::string text_of(int error_number) {
    return std::strerror(error_number);
}

// Both ways of making the new file: unnamed, and under a temporary name.
struct way {
    const char* what;
    replace_options options;
};
// Both must leave the same result, so tests loop over them with one set of expectations.
const way both_ways[] = {{"unnamed new file", {.unnamed_new_file = true}},
                         {"temporary name", {.unnamed_new_file = false}}};

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// Runs `step` in a child process; gives its exit status, or 128 plus the
// signal that ended it.
template <typename Step>
int in_child(Step step) {
    const pid_t child = ::fork();
    // _exit ends the child without running destructors or exit handlers, so objects copied by
    // fork, such as a scratch_directory, are not torn down by the child as well.
    if (child == 0) ::_exit(step());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by SIGKILL, signal 9, gives 137, which cannot be mistaken for the statuses 0,
    // 1 and 125 that the steps return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs replace_file in a child process as the user nobody (which needs root);
// gives 0 when it gave `expected` (a reason, or "" for success).
int replace_file_as_nobody(const fs::path& path, const std::string& expected) {
    return in_child([&] {
        // Groups go first: once the user id is no longer root's, the process may not change them.
        // Setting the real, effective and saved ids leaves no way back to root. The status 125
        // sets a failure here apart from a wrong reason, which gives 1.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            return 125;
        const std::string got = reason_of(replace_file(path.string(), module_bytes));
        // A failed expectation in the child would be recorded in the child's copy of the test
        // state and lost, so the result travels as the exit status and the texts go to stderr.
        if (got == expected) return 0;
        std::fprintf(stderr, "%s: \"%s\", not \"%s\"\n", path.c_str(), got.c_str(), expected.c_str());
        return 1;
    });
}

// Runs replace_file in a child process whose files may not grow past `limit`
// bytes, so that the write fails part of the way through; gives its reason.
std::string replace_file_with_size_limit(const std::string& path, const bytes& content, rlim_t limit,
                                         const replace_options& options) {
    // An exit status has room for a small number only, so the text of the reason comes back
    // through this pipe.
    int reason_pipe[2];
    EXPECT_EQ(::pipe(reason_pipe), 0);
    const int ended = in_child([&] {
        // Passing the limit raises SIGXFSZ, which by default ends the process; with it ignored,
        // the write fails with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size_limit{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size_limit);
        const std::string reason = reason_of(replace_file(path, content, options));
        // An empty reason, meaning success, writes 0 bytes and also counts as written in full.
        return ::write(reason_pipe[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size())
                   ? 0
                   : 1;
    });
    ::close(reason_pipe[1]);
    std::string reason(256, '\0');
    // The child has ended, so its reason is already in the pipe and one read takes it, up to 256
    // bytes. The parent's write end had to be closed before this: with it open, reading an empty
    // pipe would wait forever.
    const ssize_t got = ::read(reason_pipe[0], reason.data(), reason.size());
    ::close(reason_pipe[0]);
    EXPECT_EQ(ended, 0);
    reason.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return reason;
}

TEST(ReplaceFile, CreatesANewFileWithTheUsualMode) {
    for (const way& w : both_ways) {
        SCOPED_TRACE(w.what);
        scratch_directory dir;
        // 0666 without the bits of 027 is 0640, the mode expected below. The mask belongs to the
        // whole process, so it is put back before an assertion can leave the test.
        const mode_t old_mask = ::umask(027);
        const checked result = replace_file((dir / "out.it").string(), module_bytes, w.options);
        ::umask(old_mask);
        ASSERT_EQ(reason_of(result), "");
        EXPECT_EQ(read_file(dir / "out.it"), module_bytes);
        EXPECT_EQ(mode_of(dir / "out.it") & 07777, 0640u);
        // A single name shows that no temporary is left beside the new file.
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

// The old file is replaced, not written into: another name of it keeps the
// old bytes.
TEST(ReplaceFile, ReplacesAModuleByANewFileWithItsMode) {
    for (const way& w : both_ways) {
        SCOPED_TRACE(w.what);
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        // Creation under a usual mask such as 022 gives 0644, so 0604 on the new file has to be
        // copied from the old one.
        fs::permissions(dir / "out.it", fs::perms(0604));
        fs::create_hard_link(dir / "out.it", dir / "other.it");
        ASSERT_EQ(reason_of(replace_file((dir / "out.it").string(), module_bytes, w.options)), "");
        EXPECT_EQ(read_file(dir / "out.it"), module_bytes);
        EXPECT_EQ(read_file(dir / "other.it"), old_bytes);
        EXPECT_EQ(mode_of(dir / "out.it") & 07777, 0604u);
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"other.it", "out.it"}));
    }
}

TEST(ReplaceFile, SetUserIdAndSetGroupIdAreDropped) {
    scratch_directory dir;
    write_file(dir / "tool.it", old_bytes);
    ::chmod((dir / "tool.it").c_str(), 06755);
    ASSERT_EQ(reason_of(replace_file((dir / "tool.it").string(), module_bytes)), "");
    // 06755 is set-user-ID (04000), set-group-ID (02000) and 0755; just the last part survives.
    EXPECT_EQ(mode_of(dir / "tool.it") & 07777, 0755u);

    // Written in place, through the descriptor of a file without a name.
    const int kept = ::open((dir / "gone.it").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(kept, 0);
    // The mode given to open passes through the mask, so the full mode is set afterwards. The file
    // is still empty, and an empty file may be written over.
    ASSERT_EQ(::fchmod(kept, 06755), 0);
    ASSERT_EQ(::unlink((dir / "gone.it").c_str()), 0);
    EXPECT_EQ(reason_of(replace_file("/proc/self/fd/" + std::to_string(kept), module_bytes)), "");
    struct stat status {};
    ASSERT_EQ(::fstat(kept, &status), 0);
    // The kernel clears these two bits on a write by an ordinary user but not by root, so under
    // root they go only if replace_file drops them.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    ::close(kept);
}

TEST(ReplaceFile, OwnerAndGroupAreKept) {
    if (!running_as_root()) GTEST_SKIP() << "only root can give a file to another user";
    for (const way& w : both_ways) {
        SCOPED_TRACE(w.what);
        scratch_directory dir;
        write_file(dir / "theirs.it", old_bytes);
        ASSERT_EQ(::chown((dir / "theirs.it").c_str(), nobody, nogroup), 0);
        ASSERT_EQ(::chmod((dir / "theirs.it").c_str(), 0640), 0);
        // The old file keeps its name until the new one takes it, so the two exist together and
        // cannot share an inode number; a changed number proves the replacement.
        const ino_t old_inode = status_of(dir / "theirs.it").st_ino;
        ASSERT_EQ(reason_of(replace_file((dir / "theirs.it").string(), module_bytes, w.options)), "");
        const struct stat status = status_of(dir / "theirs.it");
        EXPECT_NE(status.st_ino, old_inode) << "replaced, not written in place";
        EXPECT_EQ(status.st_uid, nobody);
        EXPECT_EQ(status.st_gid, nogroup);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_EQ(read_file(dir / "theirs.it"), module_bytes);
    }
}

TEST(ReplaceFile, ALinkStaysAndItsTargetIsReplaced) {
    scratch_directory dir;
    fs::create_directory(dir / "modules");
    write_file(dir / "modules" / "real.it", old_bytes);
    // A relative target is resolved from the link's own directory, not from the working directory,
    // so the new file has to be made in modules.
    fs::create_symlink("modules/real.it", dir / "link.it");
    fs::create_symlink("link.it", dir / "link2.it");  // a chain of two links
    ASSERT_EQ(reason_of(replace_file((dir / "link2.it").string(), module_bytes)), "");
    EXPECT_TRUE(fs::is_symlink(dir / "link.it"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.it"));
    EXPECT_EQ(read_file(dir / "modules" / "real.it"), module_bytes);
    EXPECT_EQ(files_in(dir / "modules"), std::vector<std::string>{"real.it"});

    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("modules/new.it", dir / "dangling.it");
    ASSERT_EQ(reason_of(replace_file((dir / "dangling.it").string(), module_bytes)), "");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.it"));
    EXPECT_EQ(read_file(dir / "modules" / "new.it"), module_bytes);
    EXPECT_EQ(files_in(dir / "modules"), (std::vector<std::string>{"new.it", "real.it"}));

    // A link to itself reaches no file; the kernel gives up with ELOOP, and that reason must come
    // through.
    fs::create_symlink("loop.it", dir / "loop.it");
    EXPECT_EQ(reason_of(replace_file((dir / "loop.it").string(), module_bytes)), text_of(ELOOP));
}

TEST(ReplaceFile, APipeIsWrittenInPlace) {
    scratch_directory dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bytes received;
    // Opening a named pipe for writing waits until it is opened for reading too, so the reader has
    // to run at the same time as replace_file.
    std::thread reader([&] { received = read_file(pipe); });
    const checked result = replace_file(pipe.string(), module_bytes);
    // After join the thread has finished with received, and this thread may read it.
    reader.join();
    EXPECT_EQ(reason_of(result), "");
    EXPECT_EQ(received, module_bytes);
    EXPECT_TRUE(S_ISFIFO(mode_of(pipe)));
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"pipe"});

    // A pipe by the name of its descriptor.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // No reader runs at this point: the 11 bytes fit in the pipe's buffer, so the write does not
    // wait for one.
    EXPECT_EQ(reason_of(replace_file("/proc/self/fd/" + std::to_string(ends[1]), module_bytes)), "");
    ::close(ends[1]);
    bytes through(64);
    // read gives -1 on failure; max turns that into an empty vector, which then fails the
    // comparison.
    through.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::read(ends[0], through.data(), through.size()))));
    ::close(ends[0]);
    EXPECT_EQ(through, module_bytes);
}

TEST(ReplaceFile, ADeviceIsWrittenInPlace) {
    EXPECT_EQ(reason_of(replace_file("/dev/null", module_bytes)), "");
    // For root, a replacement by name could put a regular file where the device was, so the type
    // is checked after the write.
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
    // Writes to /dev/full fail with ENOSPC, which makes this a failure in the middle of writing in
    // place.
    EXPECT_EQ(reason_of(replace_file("/dev/full", module_bytes)), text_of(ENOSPC));
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
}

// A file that was deleted while a descriptor keeps it open has no name to
// replace: it is written through the descriptor, and no new name appears.
TEST(ReplaceFile, ADeletedFilesDescriptorIsWrittenInPlace) {
    scratch_directory dir;
    write_file(dir / "gone.it", old_bytes);
    const int kept = ::open((dir / "gone.it").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(::unlink((dir / "gone.it").c_str()), 0);
    EXPECT_EQ(reason_of(replace_file("/proc/self/fd/" + std::to_string(kept), module_bytes)), "");
    bytes written(64);
    // pread starts at offset 0 wherever the write left the descriptor. The old content has 12
    // bytes and the new 11, so a file not cut to its new length would show one byte too many.
    written.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(kept, written.data(), written.size(), 0))));
    ::close(kept);
    EXPECT_EQ(written, module_bytes);
    EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(ReplaceFile, AFileThatIsNotAModuleIsLeftAsItIs) {
    struct existing_case {
        const char* what;
        bytes content;
        bool replaced;
    };
    // A file is replaced if it is empty or starts with the four bytes IMPM: IMPORT differs in the
    // fourth byte, and IMP alone is too short to match.
    const existing_case cases[] = {
        {"a song", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, false},
        {"text", {'I', 'M', 'P', 'O', 'R', 'T'}, false},
        {"three bytes of a module's four", {'I', 'M', 'P'}, false},
        {"an empty file", {}, true},
        {"a module", old_bytes, true},
        {"just the four bytes", {'I', 'M', 'P', 'M'}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        write_file(dir / "out.it", c.content);
        fs::create_symlink("out.it", dir / "link.it");
        // Where the file is replaced, the link's round finds the module that the first round
        // wrote, so it covers a module replaced through a link. Both rounds read the result by the
        // target's own name.
        for (const char* name : {"out.it", "link.it"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(reason_of(replace_file((dir / name).string(), module_bytes)),
                      c.replaced ? "" : not_a_module_reason);
            EXPECT_EQ(read_file(dir / "out.it"), c.replaced ? module_bytes : c.content);
            EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"link.it", "out.it"}));
        }
    }
}

TEST(ReplaceFile, PlacesThatCannotHoldAFile) {
    scratch_directory dir;
    write_file(dir / "plain", old_bytes);
    fs::create_directory(dir / "folder");
    struct failure_case {
        const char* what;
        fs::path path;
        int error_number;  // 0: any failure
    };
    const failure_case cases[] = {
        {"missing directory", dir / "missing" / "out.it", ENOENT},
        {"parent is a regular file", dir / "plain" / "out.it", ENOTDIR},
        {"target is a directory", dir / "folder", EISDIR},
        {"a directory where not even root may create files", "/proc/out.it", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = reason_of(replace_file(c.path.string(), module_bytes));
        // The error for /proc is left open, so that case accepts any reason as long as there is
        // one.
        if (c.error_number == 0) {
            EXPECT_NE(reason, "");
        } else {
            EXPECT_EQ(reason, text_of(c.error_number));
        }
    }
    // The failed attempts must leave nothing behind, neither beside the file and folder nor inside
    // the folder that was named as the target.
    EXPECT_EQ(read_file(dir / "plain"), old_bytes);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    for (const way& w : both_ways) {
        SCOPED_TRACE(w.what);
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        const bytes large(100'000, 0x55);
        // 4,096 of the 100,000 bytes fit under the limit, so the failure comes when the new file
        // has already been begun.
        EXPECT_EQ(replace_file_with_size_limit((dir / "out.it").string(), large, 4096, w.options),
                  text_of(EFBIG));
        EXPECT_EQ(read_file(dir / "out.it"), old_bytes);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

// A large module is written a piece at a time: every piece lands where it
// belongs, whatever the size's remainder, and a write that fails in a later
// piece still leaves the old file.
TEST(ReplaceFile, ALargeFileIsWrittenWholeInPieces) {
    const std::size_t piece = new_file_piece_size;
    bytes large(2 * piece + 3);
    // 251 is prime, so unless the piece size is a multiple of it, the next piece begins at another
    // value and a piece written to the wrong place shows.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 251);
    // One byte less than a piece, a piece exactly, one byte more, and two pieces with 3 bytes
    // over.
    const std::size_t sizes[] = {piece - 1, piece, piece + 1, large.size()};
    for (const way& w : both_ways) {
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(::testing::Message() << w.what << ", " << size << " bytes");
            scratch_directory dir;
            write_file(dir / "out.it", old_bytes);
            const bytes content(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(size));
            ASSERT_EQ(reason_of(replace_file((dir / "out.it").string(), content, w.options)), "");
            EXPECT_TRUE(read_file(dir / "out.it") == content);
        }
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        // The limit lets the first piece through whole, so the write fails in a later one.
        EXPECT_EQ(replace_file_with_size_limit((dir / "out.it").string(), large, piece + 4096, w.options),
                  text_of(EFBIG));
        EXPECT_EQ(read_file(dir / "out.it"), old_bytes);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
    }
}

// Bytes made as they are written reach the file as bytes held whole do. A
// new file has them made a piece at a time; a file written in place has them
// made whole first. Where before_put says no, everything stays as it was:
// the old file, no temporary name, and nothing written in place.
TEST(ReplaceFile, MadeBytesAreWrittenOnlyOnceLetGo) {
    // One full piece and 1,000 bytes more, so making the content piecewise takes two calls.
    bytes content(new_file_piece_size + 1000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 253);
    content[0] = 'I';
    // Notes which way replace_file asked for the bytes: how many pieces by offset, or the whole
    // content at once.
    struct made_record {
        std::size_t pieces = 0;
        bool whole = false;
    };
    // The callbacks hold references to content and to the record, so both must outlive the
    // replace_file call. The last callback gives the go-ahead: an empty checked lets the bytes go,
    // and fail holds them back with its reason.
    const auto made_from = [&content](made_record& record, bool let_go) {
        return made_bytes{content.size(),
                          [&content, &record](std::size_t offset, std::span<std::uint8_t> into) {
                              ++record.pieces;
                              std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), into.size(),
                                          into.begin());
                          },
                          [&content, &record] {
                              record.whole = true;
                              return std::span<const std::uint8_t>(content);
                          },
                          [let_go]() -> checked {
                              if (let_go) return {};
                              return fail("not now");
                          }};
    };
    for (const bool let_go : {true, false}) {
        SCOPED_TRACE(let_go ? "let go" : "held back");
        for (const way& w : both_ways) {
            SCOPED_TRACE(w.what);
            scratch_directory dir;
            write_file(dir / "out.it", old_bytes);
            made_record record;
            EXPECT_EQ(
                reason_of(replace_file((dir / "out.it").string(), made_from(record, let_go), w.options)),
                let_go ? "" : "not now");
            EXPECT_TRUE(read_file(dir / "out.it") == (let_go ? content : old_bytes));
            // Two pieces even when held back: the new file is filled first, and the go-ahead is
            // asked for before it takes the old one's place.
            EXPECT_EQ(record.pieces, 2u);
            EXPECT_FALSE(record.whole);
            EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
        }
        scratch_directory dir;
        write_file(dir / "gone.it", old_bytes);
        const int kept = ::open((dir / "gone.it").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(kept, 0);
        ASSERT_EQ(::unlink((dir / "gone.it").c_str()), 0);
        made_record record;
        EXPECT_EQ(reason_of(replace_file("/proc/self/fd/" + std::to_string(kept), made_from(record, let_go))),
                  let_go ? "" : "not now");
        // One byte of room beyond the content, so a file that came out too long is noticed.
        bytes written(content.size() + 1);
        written.resize(
            static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(kept, written.data(), written.size(), 0))));
        ::close(kept);
        EXPECT_TRUE(written == (let_go ? content : old_bytes)) << "written in place";
        // In place, the content is made whole even when it is then held back, so the refusal still
        // comes before the old bytes are touched.
        EXPECT_TRUE(record.whole);
        EXPECT_EQ(record.pieces, 0u);
    }
}

// Where the directory takes no new file from the user, an existing file the
// user may write is written in place, as `>` writes it: it stays the same
// file, with its owner and its other names. A new file there cannot be made.
TEST(ReplaceFile, WhereTheDirectoryRefusesTheFileIsWrittenInPlace) {
    if (!running_as_root()) GTEST_SKIP() << "needs root, to run as the user nobody beside files of root's";
    struct directory_case {
        const char* what;
        mode_t mode;
        bool new_file_allowed;
    };
    // In the sticky directory the user nobody may create a file but may not rename it over one
    // that root owns, so an existing file has to be written in place there too.
    const directory_case cases[] = {
        {"root's directory", 0755, false},
        {"a sticky directory that anyone may write", 01777, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_directory dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), c.mode), 0);
        write_file(dir / "shared.it", old_bytes);
        // chmod sets the mode exactly, where a mode given at creation passes through the mask;
        // read-only.it gets no such call and keeps the mode it was created with.
        ASSERT_EQ(::chmod((dir / "shared.it").c_str(), 0666), 0);
        fs::create_hard_link(dir / "shared.it", dir / "other-name.it");
        write_file(dir / "read-only.it", old_bytes);
        const ino_t inode = status_of(dir / "shared.it").st_ino;

        EXPECT_EQ(replace_file_as_nobody(dir / "shared.it", ""), 0);
        EXPECT_EQ(read_file(dir / "shared.it"), module_bytes);
        // Written in place, the file changes under both of its names; after a replacement the
        // other name would keep the old bytes.
        EXPECT_EQ(read_file(dir / "other-name.it"), module_bytes);
        EXPECT_EQ(status_of(dir / "shared.it").st_ino, inode);
        EXPECT_EQ(status_of(dir / "shared.it").st_uid, 0u);

        EXPECT_EQ(replace_file_as_nobody(dir / "read-only.it", text_of(EACCES)), 0);
        EXPECT_EQ(read_file(dir / "read-only.it"), old_bytes);
        // The sticky directory lets the user make a new file, so a refusal is expected in root's
        // directory alone.
        if (!c.new_file_allowed) {
            EXPECT_EQ(replace_file_as_nobody(dir / "new.it", text_of(EACCES)), 0);
        }
        EXPECT_EQ(files_in(dir.path()),
                  (std::vector<std::string>{"other-name.it", "read-only.it", "shared.it"}));
    }
}

// A path of 4,000 characters: the temporary is made relative to the
// directory, whose path is nearly as long.
TEST(ReplaceFile, APathNearTheLongestThatOpenTakes) {
    scratch_directory dir;
    fs::path deep = dir.path();
    const std::string component(100, 'd');
    while (deep.string().size() + 2 * (component.size() + 1) <= 4000) deep /= component;
    fs::create_directories(deep);
    // The loop stops with 3,799 to 3,899 characters, which leaves 100 to 200 for the name, within
    // the usual limit of 255. From a scratch path of 20 characters, 38 components of 101 with
    // their slash give 3,858, and the name gets 4000 - 3858 - 1 = 141.
    const std::string name(4000 - deep.string().size() - 1, 'n');
    const fs::path output = deep / name;
    ASSERT_EQ(output.string().size(), 4000u);
    for (const way& w : both_ways) {
        SCOPED_TRACE(w.what);
        // With the file gone, the first call creates it and the second replaces it, so both are
        // tried at this length.
        fs::remove(output);
        ASSERT_EQ(reason_of(replace_file(output.string(), old_bytes, w.options)), "");
        ASSERT_EQ(reason_of(replace_file(output.string(), module_bytes, w.options)), "");
        EXPECT_EQ(read_file(output), module_bytes);
        EXPECT_EQ(files_in(deep), std::vector<std::string>{name});
    }
}

// Under a temporary name, a signal that stops the run removes the name before
// it takes effect; only SIGKILL, which cannot be caught, leaves it.
TEST(ReplaceFile, TheTemporaryNameGoesWithTheSignalThatStopsTheRun) {
    const bytes large(64 << 20, 0x55);  // written for long enough to be caught at it
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        const pid_t child = ::fork();
        if (child == 0) {
            // The temporary name is asked for because the parent waits for it to appear; an
            // unnamed file would show nothing in the directory.
            const checked result =
                replace_file((dir / "out.it").string(), large, {.unnamed_new_file = false});
            ::_exit(result ? 0 : 1);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A second name in the directory is the temporary, which means that the child is in the
        // middle of its work. After 20 seconds the signal is sent anyway.
        while (files_in(dir.path()).size() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(child, signal_number);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the signal came";
        // Cleaning up must not swallow the signal: the child has to end by that same signal and
        // not by an ordinary exit, so that its parent can see what stopped it.
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_EQ(read_file(dir / "out.it"), old_bytes);
        const auto left = files_in(dir.path());
        if (signal_number == SIGKILL) {
            // The old module and the temporary are both there; the temporary's leading dot sorts
            // before the o of out.it, so it comes first in the list.
            ASSERT_EQ(left.size(), 2u);
            EXPECT_TRUE(left.front().starts_with(".ddm2it-")) << left.front();
        } else {
            EXPECT_EQ(left, std::vector<std::string>{"out.it"});
        }
    }
}

// A stopping signal that comes on one thread while another is between
// reserving a temporary name and making it: the name is either removed by
// the handler or never made, and the process ends only after that. The hook
// sends the signal to the main thread and then holds the maker back until the
// handler has given the signal its default action again (the moment before
// the process ends), or for 50 ms when the handler waits for the name.
TEST(ReplaceFile, ANameBeingMadeWhenTheStopComesIsNotLeft) {
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        scratch_directory dir;
        write_file(dir / "out.it", old_bytes);
        const pid_t child = ::fork();
        if (child == 0) {
            const pthread_t main_thread = ::pthread_self();
            replace_options options{.unnamed_new_file = false};
            options.before_temporary_name_is_made = [main_thread] {
                ::pthread_kill(main_thread, SIGTERM);
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                struct sigaction current {};
                do {
                    ::sigaction(SIGTERM, nullptr, &current);
                } while (current.sa_handler != SIG_DFL && std::chrono::steady_clock::now() < give_up);
            };
            std::thread maker([&] { (void)replace_file((dir / "out.it").string(), module_bytes, options); });
            maker.join();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the signal came";
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.it"});
        // The old file, or the new one where the handler came only after it was put in place (on a
        // busy machine).
        const bytes left = read_file(dir / "out.it");
        EXPECT_TRUE(left == old_bytes || left == module_bytes);
    }
}

}  // namespace
}  // namespace ddm2it::testing
