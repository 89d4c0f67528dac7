// The output file under a full disk: the run fails with status 3 and the
// output path in its message, leaves no partial module and no temporary file,
// and a file that was at the output path keeps every byte. Then the output as
// a hostile or careless user would give it (planted links, descriptors,
// other users' files, signals, limits) and standard output that breaks, all
// through the real program, as root and as the user nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/damage_inputs.h"
#include "fixtures/ddm_files.h"
#include "fixtures/directory.h"
#include "support/run_program.h"
#include "support/sanitizer.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t wave_bytes = 300 * 1024;  // the module is larger than this
constexpr const char* disk_size = "size=512k";

// The per-track line of the song below, then the failure.
std::string no_space_output(const fs::path& output) {
    return "0: 0+1, ti=0 (long) tm=1\nCould not open " + output.string() + ": " + std::strerror(ENOSPC) +
           "\n";
}

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("ddm2it-output-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        inputs_ = root_ / "inputs";
        disk_ = root_ / "disk";
        fs::create_directories(inputs_);
        fs::create_directories(disk_);

        std::vector<std::uint8_t> data(wave_bytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
        waveset_to_write waves;
        waves.waves = {make_wave("long", data)};
        song_to_write tune;
        tune.tracks = {make_track(0, 4, 128, 128)};
        tune.events = {note_on(0, 0, 48), note_off(600, 0, 48)};
        write_file(inputs_ / "waves.wst", build_waveset(waves));
        write_file(inputs_ / "song.mus", build_song(tune));
    }

    void TearDown() override {
        if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // Mounts a small tmpfs on disk_, or says why it cannot.
    std::string mount_small_disk() {
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, disk_size) != 0)
            return std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
                   "); run as root to test a full disk";
        mounted_ = true;
        return {};
    }

    // Fills the disk with one file, then frees `leave` bytes of it again.
    void fill_disk(std::size_t leave) {
        const fs::path filler = disk_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> chunk(65536, 'f');
        off_t written = 0;
        for (std::size_t size = chunk.size(); size > 0; size /= 2) {
            for (;;) {
                const ssize_t n = ::write(fd, chunk.data(), size);
                if (n <= 0) break;
                written += n;
            }
        }
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, written - static_cast<off_t>(leave))), 0);
        ::close(fd);
    }

    run_result convert_to(const fs::path& output) {
        run_options options;
        options.working_directory = inputs_;
        options.timeout_seconds = 60;
        return run_program(ddm2it_path(), {"song.mus", output.string()}, options);
    }

    fs::path root_;
    fs::path inputs_;
    fs::path disk_;
    bool mounted_ = false;
};

// With no room at all, and with room for part of the module, which the run
// must not leave behind.
TEST_F(FullDisk, NewOutputFailsWithoutLeavingAFile) {
    const std::string reason = mount_small_disk();
    if (!reason.empty()) GTEST_SKIP() << reason;
    for (const std::size_t leave : {std::size_t{0}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("free bytes: " + std::to_string(leave));
        fill_disk(leave);
        const fs::path output = disk_ / "song.it";
        const auto result = convert_to(output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(result.output, no_space_output(output));
        EXPECT_EQ(files_in(disk_), std::vector<std::string>{"filler"});
    }
}

TEST_F(FullDisk, ExistingOutputKeepsEveryByte) {
    const std::string reason = mount_small_disk();
    if (!reason.empty()) GTEST_SKIP() << reason;
    const fs::path output = disk_ / "song.it";
    std::vector<std::uint8_t> previous(5000);
    for (std::size_t i = 0; i < previous.size(); ++i) previous[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::copy_n("IMPM", 4, previous.begin());  // an older module: only a module is replaced
    write_file(output, previous);

    for (const std::size_t leave : {std::size_t{0}, std::size_t{64 * 1024}}) {
        SCOPED_TRACE("free bytes: " + std::to_string(leave));
        fill_disk(leave);
        const auto result = convert_to(output);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(result.output, no_space_output(output));
        EXPECT_EQ(read_file(output), previous);
        EXPECT_EQ(files_in(disk_), (std::vector<std::string>{"filler", "song.it"}));
    }

    // Once there is room again, the run replaces the old file.
    fs::remove(disk_ / "filler");
    const auto result = convert_to(output);
    EXPECT_EQ(result.exit_status, 0) << result.output;
    const auto written = read_file(output);
    ASSERT_GT(written.size(), wave_bytes);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "IMPM");
    EXPECT_EQ(files_in(disk_), std::vector<std::string>{"song.it"});
}

// A device that is always full (like /dev/full), made in our own directory so
// that a faulty run cannot replace the system's node: the write fails, and the
// node is still the device afterwards.
TEST_F(FullDisk, DeviceThatIsAlwaysFull) {
    const fs::path device = root_ / "full";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a copy of /dev/full here (" << std::strerror(errno) << ")";
    const int probe = ::open(device.c_str(), O_WRONLY);
    if (probe < 0)
        GTEST_SKIP() << "devices cannot be opened in " << root_ << " (" << std::strerror(errno) << ")";
    ::close(probe);

    const auto before = files_in(root_);
    const auto result = convert_to(device);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, status_output_failed);
    EXPECT_TRUE(
        result.output.starts_with("0: 0+1, ti=0 (long) tm=1\nCould not open " + device.string() + ": "))
        << result.output;
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_EQ(files_in(root_), before);
}

constexpr uid_t nobody = 65534;
constexpr const char* not_a_module = "it is not an Impulse Tracker module (remove it to replace it)";

using bytes = std::vector<std::uint8_t>;

bytes text_bytes(std::string_view text) {
    return bytes(text.begin(), text.end());
}

const bytes old_module = text_bytes("IMPM an older module");

// A song of `track_count` tracks, of which only track 0 plays a note.
bytes song_of_many_tracks(std::int32_t track_count) {
    bytes song = build_song({.tracks = {},
                             .events = {note_on(0, 0, 48), note_off(120, 0, 48)},
                             .track_count_field = track_count});
    bytes columns;
    for (const std::uint8_t setting :
         {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{128}, std::uint8_t{128}})
        columns.insert(columns.end(), static_cast<std::size_t>(track_count), setting);
    song.insert(song.begin() + 12, columns.begin(), columns.end());
    return song;
}

// A song of `event_count` events on one track, written column by column as
// the format stores them: notes of 60 switched on and off in turn.
bytes song_of_many_events(std::uint32_t event_count) {
    bytes song = build_song({.tracks = {make_track(0, 1, 128, 128)}, .events = {}});
    song[4] = static_cast<std::uint8_t>(event_count);
    song[5] = static_cast<std::uint8_t>(event_count >> 8);
    song[6] = static_cast<std::uint8_t>(event_count >> 16);
    song[7] = static_cast<std::uint8_t>(event_count >> 24);
    const std::size_t count = event_count;
    const std::size_t times = song.size();
    song.resize(times + 4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto time = static_cast<std::uint32_t>(i * 10);
        for (std::size_t k = 0; k < 4; ++k)
            song[times + 4 * i + k] = static_cast<std::uint8_t>(time >> (8 * k));
    }
    song.insert(song.end(), count, 0);   // track
    song.insert(song.end(), count, 60);  // note
    const std::size_t on = song.size();
    song.resize(on + count);
    for (std::size_t i = 0; i < count; i += 2) song[on + i] = 1;
    song.insert(song.end(), 4 * std::size_t{event_count}, 0);  // aux_a, pitch_fx, volume_fx, aux_b
    return song;
}

// Runs with one of the kernel's protections (fs.protected_symlinks,
// fs.protected_regular) on where the system lets it be switched, and puts
// back what was there.
class kernel_protection {
  public:
    explicit kernel_protection(const std::string& name) : setting_("/proc/sys/fs/" + name) {
        std::ifstream in(setting_);
        if (!(in >> previous_)) return;
        on_ = previous_ >= 1 || write(1);
    }
    kernel_protection(const kernel_protection&) = delete;
    kernel_protection& operator=(const kernel_protection&) = delete;
    ~kernel_protection() {
        if (on_ && previous_ < 1) write(previous_);
    }
    bool on() const { return on_; }

  private:
    bool write(int value) const {
        std::ofstream out(setting_);
        out << value << '\n';
        out.close();
        return static_cast<bool>(out);
    }
    std::string setting_;
    int previous_ = -1;
    bool on_ = false;
};

// A small song and its waveset in a directory that every user may read, and
// the module and per-track line that converting them gives.
class ProgramOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::permissions(root_.path(), fs::perms(0755));
        inputs_ = root_ / "inputs";
        fs::create_directory(inputs_);
        fs::permissions(inputs_, fs::perms(0755));
        write_inputs(build_song(
            {.tracks = {make_track(0, 4, 128, 128)}, .events = {note_on(0, 0, 48), note_off(600, 0, 48)}}));
        const fs::path reference = root_ / "reference.it";
        const run_result made = run({"song.mus", reference.string()});
        ASSERT_EQ(made.exit_status, 0) << made.output;
        module_ = read_file(reference);
        fs::remove(reference);
        ASSERT_GT(module_.size(), 4096u);  // larger than the smallest file size limit
    }

    void write_inputs(const bytes& song, std::size_t wave_length = 5000) {
        bytes data(wave_length);
        for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), 4096); ++i)
            data[i] = static_cast<std::uint8_t>(i * 13);
        write_file(inputs_ / "waves.wst", build_waveset({.waves = {make_wave("long", std::move(data))}}));
        write_file(inputs_ / "song.mus", song);
        for (const char* name : {"waves.wst", "song.mus"}) fs::permissions(inputs_ / name, fs::perms(0644));
    }

    run_result run(const std::vector<std::string>& args, run_options options = {}) const {
        options.working_directory = inputs_;
        return run_program(ddm2it_path(), args, options);
    }

    // Runs the program as the user nobody, or gives nothing when it cannot.
    std::optional<run_result> run_as_nobody(const std::vector<std::string>& args) const {
        if (::geteuid() != 0 || ::access(setpriv_, X_OK) != 0) return std::nullopt;
        std::vector<std::string> command = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                            ddm2it_path()};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(setpriv_, command, {.working_directory = inputs_});
    }

    // Runs `script` with bash, the program's path as $0 and `args` after it.
    run_result shell(const std::string& script, const std::vector<std::string>& args = {}) const {
        std::vector<std::string> command = {"-c", script, ddm2it_path()};
        command.insert(command.end(), args.begin(), args.end());
        return run_program("/bin/bash", command, {.working_directory = inputs_});
    }

    std::string lines() const { return "0: 0+1, ti=0 (long) tm=1\n"; }

    static constexpr const char* setpriv_ = "/usr/bin/setpriv";
    scratch_directory root_;
    fs::path inputs_;
    bytes module_;
};

// What another user plants in a sticky directory that anyone may write: a
// link to a file of root's, or a module of their own. With the kernel's
// protection on, root's run fails where the shell's `>` fails, and the file
// keeps its bytes; with it off, the program writes where `>` writes.
TEST_F(ProgramOutput, WhatIsPlantedInAStickyDirectoryIsOpenedOnlyAsTheKernelAllows) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to plant files owned by another user";
    struct planted_case {
        const char* what;
        const char* protection;
        bool link;
    };
    const planted_case cases[] = {
        {"a link to root's file", "protected_symlinks", true},
        {"another user's module", "protected_regular", false},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path shared = root_ / "shared";
        const fs::path victim = root_ / "victim.it";
        fs::remove_all(shared);
        fs::create_directory(shared);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const fs::path planted = shared / "job.it";
        const fs::path written = c.link ? victim : planted;
        const auto plant = [&] {
            write_file(written, old_module);
            if (c.link && !fs::is_symlink(planted)) fs::create_symlink(victim, planted);
            ASSERT_EQ(::lchown(planted.c_str(), nobody, nobody), 0);
        };
        plant();

        const kernel_protection protection(c.protection);
        const run_result by_shell = shell("printf x > \"$1\"", {planted.string()});
        if (!protection.on()) {
            EXPECT_EQ(by_shell.exit_status, 0);
            plant();
            const run_result result = run({"song.mus", planted.string()});
            EXPECT_EQ(result.exit_status, 0) << result.output;
            EXPECT_EQ(read_file(written), module_);
            skipped += std::string(" fs.") + c.protection;
            continue;
        }
        EXPECT_NE(by_shell.exit_status, 0);
        const run_result result = run({"song.mus", planted.string()});
        EXPECT_EQ(result.output,
                  lines() + "Could not open " + planted.string() + ": " + std::strerror(EACCES) + "\n");
        EXPECT_EQ(result.exit_status, status_output_failed);
        EXPECT_EQ(read_file(written), old_module);
        EXPECT_EQ(files_in(shared), std::vector<std::string>{"job.it"});
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "cannot be switched on here:" << skipped
                     << "; checked that the program writes where the shell's > writes";
    }
}

// Outputs that are not regular files are written in place by their own
// paths: standard output into a pipe, a pipe's descriptor under /proc, and
// the descriptor of a file that was deleted (which gets no new name).
TEST_F(ProgramOutput, DescriptorsAreWrittenInPlace) {
    struct descriptor_case {
        const char* what;
        std::string script;
    };
    const descriptor_case cases[] = {
        {"/dev/stdout into a pipe", "exec \"$0\" song.mus /dev/stdout"},
        {"a pipe's descriptor", "exec 3>&1; exec \"$0\" song.mus /proc/self/fd/3"},
        {"a deleted file's descriptor",
         "exec 3<>gone.it; rm gone.it; \"$0\" song.mus /proc/self/fd/3 || exit; exec cat <&3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = shell(c.script);
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_EQ(result.output, lines() + std::string(module_.begin(), module_.end()));
        EXPECT_EQ(files_in(inputs_), (std::vector<std::string>{"song.mus", "waves.wst"}));
    }
}

// The user nobody converts into a file of root's that anyone may write, in a
// directory of root's: written in place, as `>` would, the file keeps its
// owner. Root's set-user-ID module is replaced without the bit.
TEST_F(ProgramOutput, OtherUsersFilesAndSetUserIdFiles) {
    const fs::path rooms = root_ / "roots";
    fs::create_directory(rooms);
    fs::permissions(rooms, fs::perms(0755));
    write_file(rooms / "shared.it", old_module);
    ASSERT_EQ(::chmod((rooms / "shared.it").c_str(), 0666), 0);
    const auto as_nobody = run_as_nobody({"song.mus", (rooms / "shared.it").string()});
    if (!as_nobody) GTEST_SKIP() << "needs root and setpriv, to run as the user nobody";
    EXPECT_EQ(as_nobody->output, lines());
    EXPECT_EQ(as_nobody->exit_status, 0);
    EXPECT_EQ(read_file(rooms / "shared.it"), module_);
    struct stat status {};
    ASSERT_EQ(::stat((rooms / "shared.it").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);

    write_file(rooms / "tool.it", old_module);
    ASSERT_EQ(::chmod((rooms / "tool.it").c_str(), 06755), 0);
    const run_result result = run({"song.mus", (rooms / "tool.it").string()});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(read_file(rooms / "tool.it"), module_);
    ASSERT_EQ(::stat((rooms / "tool.it").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(files_in(rooms), (std::vector<std::string>{"shared.it", "tool.it"}));
}

TEST_F(ProgramOutput, APathOfFourThousandCharacters) {
    fs::path deep = root_.path();
    const std::string component(100, 'd');
    while (deep.string().size() + 2 * (component.size() + 1) <= 4000) deep /= component;
    fs::create_directories(deep);
    const fs::path output = deep / std::string(4000 - deep.string().size() - 1, 'n');
    ASSERT_EQ(output.string().size(), 4000u);
    for (const char* what : {"new", "replaced"}) {
        SCOPED_TRACE(what);
        const run_result result = run({"song.mus", output.string()});
        EXPECT_EQ(result.output, lines());
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(read_file(output), module_);
        EXPECT_EQ(files_in(deep), std::vector<std::string>{output.filename().string()});
    }
}

// `ddm2it *.mus` in a folder of two songs names the second as the output:
// it is left as it is.
TEST_F(ProgramOutput, AnExistingSongIsNotReplaced) {
    const bytes other_song = read_file(inputs_ / "song.mus");
    write_file(inputs_ / "other.mus", other_song);
    const run_result result = run({"song.mus", "other.mus"});
    EXPECT_EQ(result.output, lines() + "Could not open other.mus: " + not_a_module + "\n");
    EXPECT_EQ(result.exit_status, status_output_failed);
    EXPECT_EQ(read_file(inputs_ / "other.mus"), other_song);
    EXPECT_EQ(files_in(inputs_), (std::vector<std::string>{"other.mus", "song.mus", "waves.wst"}));
}

// The shell's own `ulimit -f`, with SIGXFSZ at its default: the program
// ignores it and reports the failed write.
TEST_F(ProgramOutput, AFileSizeLimitIsAFailedWrite) {
    write_file(inputs_ / "song.it", old_module);
    const run_result result = shell("ulimit -f 4; exec \"$0\" song.mus");
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.output, lines() + "Could not open song.it: " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(result.exit_status, status_output_failed);
    EXPECT_EQ(read_file(inputs_ / "song.it"), old_module);
    EXPECT_EQ(files_in(inputs_), (std::vector<std::string>{"song.it", "song.mus", "waves.wst"}));
}

// A reader that stops after the first of many per-track lines does not stop
// the module from being written.
TEST_F(ProgramOutput, AReaderThatStopsEarlyLeavesTheModuleWritten) {
    write_inputs(song_of_many_tracks(200'000));
    const run_result result = shell("\"$0\" song.mus | head -1; exit ${PIPESTATUS[0]}");
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0) << result.errors;
    EXPECT_EQ(result.output, lines());
    const bytes written = read_file(inputs_ / "song.it");
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "IMPM");
}

// The largest resident memory, in bytes, of the program converting the song
// in `inputs` with its standard output into a pipe that is read to its end.
std::size_t peak_memory_converting(const fs::path& inputs, std::size_t& printed) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (::chdir(inputs.c_str()) != 0) ::_exit(126);
        ::execl(ddm2it_path().c_str(), "ddm2it", "song.mus", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::array<char, 65536> chunk{};
    printed = 0;
    for (ssize_t got; (got = ::read(out[0], chunk.data(), chunk.size())) != 0;) {
        if (got > 0) printed += static_cast<std::size_t>(got);
        if (got < 0 && errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// The per-track lines go out as they are made: a million of them (about
// 30 MB) pass through a program that never holds more than a few megabytes
// beyond the song file.
TEST_F(ProgramOutput, PerTrackLinesGoOutAsTheyAreMade) {
#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer's own memory would be measured";
#endif
    constexpr std::int32_t track_count = 1'000'000;
    write_inputs(song_of_many_tracks(track_count));
    std::size_t printed = 0;
    const std::size_t peak = peak_memory_converting(inputs_, printed);
    ASSERT_GT(peak, 0u) << "the conversion failed";
    EXPECT_GT(printed, std::size_t{track_count} * 25);
    EXPECT_LT(peak, fs::file_size(inputs_ / "song.mus") + (std::size_t{16} << 20));
}

// Runs the program on its own, so that it can be signalled while it writes
// the module into `output_directory`.
class signalled_run {
  public:
    signalled_run(const fs::path& inputs, const fs::path& output) : output_(output) {
        child_ = ::fork();
        if (child_ == 0) {
            const int null_device = ::open("/dev/null", O_WRONLY);
            ::dup2(null_device, STDOUT_FILENO);
            if (::chdir(inputs.c_str()) != 0) ::_exit(126);
            ::execl(ddm2it_path().c_str(), "ddm2it", "song.mus", output.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    signalled_run(const signalled_run&) = delete;
    signalled_run& operator=(const signalled_run&) = delete;

    // Waits until the program has a new file open beside the output (the
    // module being written), then sends `signal_number`; gives the signal
    // that ended the program, or 0 when it exited first.
    int signal_while_writing(int signal_number) {
        const std::string beside = output_.parent_path().string() + "/";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!writing(beside) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(child_, signal_number);
        int status = 0;
        ::waitpid(child_, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    bool writing(const std::string& beside) const {
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child_) + "/fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (!error && target.starts_with(beside) && target != output_.string()) return true;
        }
        return false;
    }

    fs::path output_;
    pid_t child_ = -1;
};

// Signals while a large module is written: the old module stays whole and
// nothing is left beside it, not even after SIGKILL (the new file has no
// name until it is complete). The module is about 16 MB, which is written
// and synced for long enough to be caught at it.
TEST_F(ProgramOutput, SignalsWhileAModuleIsWritten) {
    write_inputs(build_song({.tracks = {make_track(0, 4, 128, 128)},
                             .events = {note_on(0, 0, 48), note_off(600, 0, 48)}}),
                 16 << 20);
    const fs::path output_directory = root_ / "out";
    fs::create_directory(output_directory);
    const fs::path output = output_directory / "song.it";
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        write_file(output, old_module);
        signalled_run program(inputs_, output);
        EXPECT_EQ(program.signal_while_writing(signal_number), signal_number) << "the program ended first";
        EXPECT_EQ(read_file(output), old_module);
        EXPECT_EQ(files_in(output_directory), std::vector<std::string>{"song.it"});
    }
}

// A listing that cannot be written in full fails with status 3 and says why
// on standard error, whether standard output is a full disk, a device that is
// always full, a closed descriptor or a pipe that its reader closed early.
TEST_F(ProgramOutput, AListingThatCannotBeWrittenFails) {
    write_inputs(song_of_many_events(200'000));  // a listing of about 9 MB
    const fs::path small_disk = root_ / "small";
    fs::create_directory(small_disk);
    const bool mounted = ::mount("tmpfs", small_disk.c_str(), "tmpfs", 0, "size=64k") == 0;
    struct listing_case {
        const char* what;
        std::string script;
        int error_number;  // 0: the listing is written
    };
    std::vector<listing_case> cases = {
        {"a pipe read to its end", "\"$0\" -s song.mus | wc -c >/dev/null; exit ${PIPESTATUS[0]}", 0},
        {"/dev/full", "exec \"$0\" -s song.mus >/dev/full", ENOSPC},
        {"a closed descriptor", "exec \"$0\" -s song.mus >&-", EBADF},
        {"a pipe closed early", "\"$0\" -s song.mus | head -1 >/dev/null; exit ${PIPESTATUS[0]}", EPIPE},
        {"a batch's listing into /dev/full", "exec \"$0\" -b -s song.mus song.mus >/dev/full", ENOSPC},
    };
    if (mounted) cases.push_back({"a full 64 KiB disk", "exec \"$0\" -s song.mus >\"$1\"/listing", ENOSPC});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result result = shell(c.script, {small_disk.string()});
        EXPECT_EQ(result.signal, 0);
        if (c.error_number == 0) {
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.errors, "");
        } else {
            EXPECT_EQ(result.exit_status, status_output_failed);
            EXPECT_EQ(result.errors,
                      std::string("Could not write the listing: ") + std::strerror(c.error_number) + "\n");
        }
    }
    if (mounted) {
        ::umount2(small_disk.c_str(), MNT_DETACH);
    } else {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full disk is not tried";
    }
}

// Under an address-space limit too small for the files: a message and its
// status, never an abort; nothing on standard error and no module. Ten
// million events cannot be read in 64 MiB, nor a 60 MB wave in 32 MiB; and
// the module file of that wave (60 MB, beside the wave read, which its
// sample shares) cannot be made in 100 MiB.
TEST_F(ProgramOutput, RunningOutOfMemoryIsAMessage) {
#ifdef DDM2IT_TEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limits";
#endif
    const std::string song_unread = std::string("Could not open song.mus: ") + std::strerror(ENOMEM) + "\n";
    const std::string waves_unread = std::string("Could not open waves.wst: ") + std::strerror(ENOMEM) + "\n";
    const std::string not_converted = "Could not convert song.mus: not enough memory\n";
    struct memory_case {
        const char* what;
        bool many_events;  // else a large wave
        std::uint64_t limit_mib;
        int status;
        std::vector<std::string> args = {"song.mus"};
    };
    const memory_case cases[] = {
        {"ten million events in 64 MiB", true, 64, status_song_failed},
        {"a 60 MB wave in 32 MiB", false, 32, 11},
        {"a 60 MB wave in 100 MiB", false, 100, 2},
        {"a batch's 60 MB wave in 100 MiB", false, 100, 2, {"-b", "song.mus"}},
    };
    const bytes small_song = read_file(inputs_ / "song.mus");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.many_events) {
            write_inputs(song_of_many_events(10'000'000));
        } else {
            if (!fs::exists(inputs_ / "waves.wst") || fs::file_size(inputs_ / "waves.wst") < 60'000'000)
                write_inputs(small_song, 60'000'000);
        }
        const run_result result = run(c.args, {.address_space_limit = c.limit_mib << 20});
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exit_status, c.status);
        if (c.status == status_song_failed) {
            EXPECT_EQ(result.output, song_unread);
        } else if (c.status == 11) {
            EXPECT_EQ(result.output, waves_unread);
        } else {
            EXPECT_TRUE(result.output.ends_with(not_converted)) << result.output.substr(0, 200);
        }
        EXPECT_FALSE(fs::exists(inputs_ / "song.it"));
    }
}

}  // namespace
}  // namespace ddm2it::testing
