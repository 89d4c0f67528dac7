#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/output_file.h"
#include "fixtures/ddm_files.h"
#include "support/run_program.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

const bytes module_bytes = {'I', 'M', 'P', 'M', 0, 1, 2, 3, 250, 251, 252};
const bytes old_bytes = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

// Runs replace_file in a child process whose files may not grow past `limit`
// bytes, so that the write fails part of the way through.
int replace_file_with_size_limit(const std::string& path, const bytes& content, rlim_t limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size_limit{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &size_limit);
        ::_exit(replace_file(path, content));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReplaceFile, CreatesANewFileWithTheUsualMode) {
    scratch_directory dir;
    const mode_t old_mask = ::umask(027);
    const int result = replace_file((dir / "out.it").string(), module_bytes);
    ::umask(old_mask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_file(dir / "out.it"), module_bytes);
    EXPECT_EQ(mode_of(dir / "out.it") & 07777, 0640u);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.it"});
}

TEST(ReplaceFile, ReplacesAnExistingFileKeepingItsMode) {
    scratch_directory dir;
    write_file(dir / "out.it", old_bytes);
    fs::permissions(dir / "out.it", fs::perms(0604));
    ASSERT_EQ(replace_file((dir / "out.it").string(), module_bytes), 0);
    EXPECT_EQ(read_file(dir / "out.it"), module_bytes);
    EXPECT_EQ(mode_of(dir / "out.it") & 07777, 0604u);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.it"});
}

TEST(ReplaceFile, ALinkStaysAndItsTargetIsReplaced) {
    scratch_directory dir;
    fs::create_directory(dir / "modules");
    write_file(dir / "modules" / "real.it", old_bytes);
    fs::create_symlink("modules/real.it", dir / "link.it");
    fs::create_symlink("link.it", dir / "link2.it");  // a chain of two links
    ASSERT_EQ(replace_file((dir / "link2.it").string(), module_bytes), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.it"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2.it"));
    EXPECT_EQ(read_file(dir / "modules" / "real.it"), module_bytes);
    EXPECT_EQ(entries_of(dir / "modules"), std::vector<std::string>{"real.it"});

    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("modules/new.it", dir / "dangling.it");
    ASSERT_EQ(replace_file((dir / "dangling.it").string(), module_bytes), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.it"));
    EXPECT_EQ(read_file(dir / "modules" / "new.it"), module_bytes);

    fs::create_symlink("loop.it", dir / "loop.it");
    EXPECT_EQ(replace_file((dir / "loop.it").string(), module_bytes), ELOOP);
}

TEST(ReplaceFile, APipeIsWrittenInPlace) {
    scratch_directory dir;
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bytes received;
    std::thread reader([&] { received = read_file(pipe); });
    const int result = replace_file(pipe.string(), module_bytes);
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, module_bytes);
    EXPECT_TRUE(S_ISFIFO(mode_of(pipe)));
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(ReplaceFile, ADeviceIsWrittenInPlace) {
    EXPECT_EQ(replace_file("/dev/null", module_bytes), 0);
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
    EXPECT_EQ(replace_file("/dev/full", module_bytes), ENOSPC);
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/full")));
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
        const int result = replace_file(c.path.string(), module_bytes);
        if (c.error_number == 0) {
            EXPECT_NE(result, 0);
        } else {
            EXPECT_EQ(result, c.error_number);
        }
    }
    EXPECT_EQ(read_file(dir / "plain"), old_bytes);
    EXPECT_EQ(entries_of(dir.path()), (std::vector<std::string>{"folder", "plain"}));
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    scratch_directory dir;
    write_file(dir / "out.it", old_bytes);
    const bytes large(100'000, 0x55);
    EXPECT_EQ(replace_file_with_size_limit((dir / "out.it").string(), large, 4096), EFBIG);
    EXPECT_EQ(read_file(dir / "out.it"), old_bytes);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"out.it"});
}

TEST(ReplaceFile, PermissionBitsAreRespected) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
    scratch_directory dir;
    fs::create_directory(dir / "locked");
    write_file(dir / "locked" / "out.it", old_bytes);
    fs::permissions(dir / "locked", fs::perms(0555));
    EXPECT_EQ(replace_file((dir / "locked" / "out.it").string(), module_bytes), EACCES);
    EXPECT_EQ(replace_file((dir / "locked" / "new.it").string(), module_bytes), EACCES);
    EXPECT_EQ(read_file(dir / "locked" / "out.it"), old_bytes);
    EXPECT_EQ(entries_of(dir / "locked"), std::vector<std::string>{"out.it"});

    write_file(dir / "read-only.it", old_bytes);
    fs::permissions(dir / "read-only.it", fs::perms(0444));
    EXPECT_EQ(replace_file((dir / "read-only.it").string(), module_bytes), EACCES);
    EXPECT_EQ(read_file(dir / "read-only.it"), old_bytes);
}

}  // namespace
}  // namespace ddm2it::testing
