#include "cli/song_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ddm2it::testing {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// The songs and failures of `places` as "path|below" and "path|!failure".
std::vector<std::string> described(const std::vector<song_place>& places) {
    std::vector<std::string> lines;
    for (const song_place& place : places)
        lines.push_back(place.path + "|" + (place.failure.empty() ? place.below : "!" + place.failure));
    return lines;
}

// Runs `songs_of_argument(argument)` with `directory` as the current directory, so that the paths read
// as they are typed.
std::vector<std::string> songs_in(const fs::path& directory, const std::string& argument) {
    const fs::path before = fs::current_path();
    fs::current_path(directory);
    std::vector<std::string> lines = described(songs_of_argument(argument));
    fs::current_path(before);
    return lines;
}

TEST(SongTree, SongNamesEndInMusInAnyCase) {
    for (const char* name : {"a.mus", "A.MUS", "Song.Mus", "x.mUs", ".mus", "two.dots.mus"})
        EXPECT_TRUE(is_song_name(name)) << name;
    for (const char* name : {"a.mu", "a.mus.bak", "amus", "a.wst", "", "mus", "a.m\xd5s"})
        EXPECT_FALSE(is_song_name(name)) << name;
}

TEST(SongTree, CaseIsFoldedForAsciiLettersOnly) {
    EXPECT_TRUE(same_ignoring_ascii_case("WAVES.WST", "waves.wst"));
    EXPECT_TRUE(same_ignoring_ascii_case("Waves.Wst", "wAVES.wST"));
    EXPECT_TRUE(same_ignoring_ascii_case("", ""));
    EXPECT_FALSE(same_ignoring_ascii_case("waves.wst", "waves.ws"));
    EXPECT_FALSE(same_ignoring_ascii_case("waves.wst", "waves_wst"));
    // '@' and '`' lie next to the letters, 0xC0 and 0xE0 are A and a with a grave accent in Latin-1: none
    // of them is folded.
    EXPECT_FALSE(same_ignoring_ascii_case("@", "`"));
    EXPECT_FALSE(same_ignoring_ascii_case("[", "{"));
    EXPECT_FALSE(same_ignoring_ascii_case("\xc0", "\xe0"));
}

TEST(SongTree, ADirectoryStandsForItsSongsInPathOrder) {
    scratch_directory dir;
    write_tree(dir.path(), {{"tree/b.mus", {}},
                            {"tree/B.MUS", {}},
                            {"tree/a/z.mus", {}},
                            {"tree/a/deeper/x.Mus", {}},
                            {"tree/a/notes.txt", {}},
                            {"tree/a.mus.bak", {}},
                            {"tree/_/first.mus", {}},
                            {"tree/\xc3\xa9t\xc3\xa9.mus", {}},
                            {"tree/waves.wst", {}}});
    fs::create_directories(dir / "tree/empty/also-empty");
    // A directory whose name is a song's is walked into, not taken as a song.
    write_tree(dir.path(), {{"tree/folder.mus/inside.mus", {}}});
    // Byte order: 'B' (0x42) < '_' (0x5F) < 'a' < 'b' < 'f' < 0xC3 (a UTF-8 letter); "deeper" before
    // "z.mus".
    const std::vector<std::string> expected = {
        "tree/B.MUS|B.MUS",
        "tree/_/first.mus|_/first.mus",
        "tree/a/deeper/x.Mus|a/deeper/x.Mus",
        "tree/a/z.mus|a/z.mus",
        "tree/b.mus|b.mus",
        "tree/folder.mus/inside.mus|folder.mus/inside.mus",
        "tree/\xc3\xa9t\xc3\xa9.mus|\xc3\xa9t\xc3\xa9.mus",
    };
    EXPECT_EQ(songs_in(dir.path(), "tree"), expected);
    // A separator at the end of the argument is not doubled.
    std::vector<std::string> from_slash = songs_in(dir.path(), "tree/");
    EXPECT_EQ(from_slash, expected);
    std::vector<std::string> from_dot = songs_in(dir / "tree", ".");
    ASSERT_EQ(from_dot.size(), expected.size());
    EXPECT_EQ(from_dot.front(), "./B.MUS|B.MUS");
    EXPECT_EQ(from_dot.back(), "./\xc3\xa9t\xc3\xa9.mus|\xc3\xa9t\xc3\xa9.mus");
}

TEST(SongTree, LinksToFilesAreSongsLinksToDirectoriesAreNotFollowed) {
    scratch_directory dir;
    write_tree(dir.path(),
               {{"tree/game/song.mus", {}}, {"elsewhere/far.mus", {}}, {"elsewhere/deep/d.mus", {}}});
    fs::create_directory_symlink("..", dir / "tree/game/up");  // a loop if it were followed
    fs::create_directory_symlink("../../elsewhere", dir / "tree/game/away.mus");  // named like a song
    fs::create_symlink("../../elsewhere/far.mus", dir / "tree/game/link.mus");
    fs::create_symlink("nowhere.mus", dir / "tree/game/dangling.mus");
    ASSERT_EQ(::mkfifo((dir / "tree/game/pipe.mus").c_str(), 0600), 0);
    // What macOS leaves beside each file it copies to a disk of another system.
    write_tree(dir.path(), {{"tree/game/._song.mus", {0, 5, 22, 7}}, {"tree/game/._LINK.MUS", {}}});
    EXPECT_EQ(songs_in(dir.path(), "tree"), (std::vector<std::string>{"tree/game/link.mus|game/link.mus",
                                                                      "tree/game/song.mus|game/song.mus"}));
    // A link named as the argument is the directory it leads to.
    fs::create_directory_symlink("elsewhere", dir / "named");
    EXPECT_EQ(songs_in(dir.path(), "named"),
              (std::vector<std::string>{"named/deep/d.mus|deep/d.mus", "named/far.mus|far.mus"}));
}

TEST(SongTree, AnythingButADirectoryIsASongByItself) {
    scratch_directory dir;
    write_tree(dir.path(), {{"game/song.txt", {}}});
    for (const auto& [argument, line] : std::map<std::string, std::string>{
             {"game/song.txt", "game/song.txt|song.txt"},           // whatever its name
             {"game/missing.mus", "game/missing.mus|missing.mus"},  // opening it says what is wrong
             {"game\\x.mus", "game\\x.mus|x.mus"},
             {"plain.mus", "plain.mus|plain.mus"}}) {
        EXPECT_EQ(songs_in(dir.path(), argument), std::vector<std::string>{line}) << argument;
    }
}

TEST(SongTree, ADirectoryWithoutSongsIsOneFailure) {
    scratch_directory dir;
    write_tree(dir.path(), {{"none/readme.txt", {}},
                            {"none/sub/waves.wst", {}},
                            {"none/sub/a.mus.txt", {}},
                            {"none/sub/._a.mus", {}}});
    fs::create_directory_symlink("../with", dir / "none/link");
    write_tree(dir.path(), {{"with/song.mus", {}}});
    EXPECT_EQ(songs_in(dir.path(), "none"),
              std::vector<std::string>{"none|!Could not convert none: no songs (*.mus) in it"});
    fs::create_directory(dir / "bare");
    EXPECT_EQ(songs_in(dir.path(), "bare/"),
              std::vector<std::string>{"bare/|!Could not convert bare/: no songs (*.mus) in it"});
}

// Makes directories named `name` one in another, `depth` deep, under `root`, and a song at the bottom:
// made one step at a time, as the whole path is longer than a path may be.
void make_deep_tree(const fs::path& root, const std::string& name, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int song = ::openat(fd, "lost.mus", O_WRONLY | O_CREAT, 0600);
    ::close(song);
    ::close(fd);
}

TEST(SongTree, ADirectoryThatCannotBeReadIsAFailureInItsPlace) {
    scratch_directory dir;
    write_tree(dir.path(), {{"tree/a.mus", {}}, {"tree/z.mus", {}}});
    // 20 names of 250 bytes pass the longest path there may be (4096 bytes on Linux): the walk cannot open
    // the directory where the path grows too long, whoever runs it.
    const std::string name(250, 'm');
    make_deep_tree(dir / "tree", name, 20);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::vector<song_place> places = songs_of_argument("tree");
    fs::current_path(before);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].path, "tree/a.mus");
    EXPECT_EQ(places[2].path, "tree/z.mus") << "the walk goes on after the failure";
    const song_place& failure = places[1];
    EXPECT_TRUE(failure.path.starts_with("tree/" + name + "/" + name + "/"));
    EXPECT_EQ(failure.failure, "Could not open " + failure.path + ": File name too long");
    EXPECT_GT(failure.path.size(), 4000u);
    EXPECT_EQ(failure.below, failure.path.substr(5));

    // A tree whose only songs lie below the failure: the failure alone, without "no songs".
    fs::rename(dir / "tree" / name, dir / "deep-only");
    fs::current_path(dir.path());
    const std::vector<song_place> only = songs_of_argument("deep-only");
    fs::current_path(before);
    ASSERT_EQ(only.size(), 1u);
    EXPECT_TRUE(only[0].failure.ends_with(": File name too long"));

    // Removed from halfway down, where the paths below are short enough.
    fs::path halfway = dir / "deep-only";
    for (int level = 0; level < 9; ++level) halfway /= name;
    fs::current_path(halfway);
    fs::remove_all(name);
    fs::current_path(before);
}

TEST(SongTree, AnUnreadableDirectoryIsAFailure) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    scratch_directory dir;
    write_tree(dir.path(), {{"tree/locked/song.mus", {}}, {"tree/open.mus", {}}});
    fs::permissions(dir / "tree/locked", fs::perms::owner_exec);
    EXPECT_EQ(songs_in(dir.path(), "tree"),
              (std::vector<std::string>{"tree/locked|!Could not open tree/locked: Permission denied",
                                        "tree/open.mus|open.mus"}));
}

// default_waveset_in(directory) with `files` in the scratch directory's "game" folder, the directory
// given as "game/"; and the same from inside it, the directory given as "".
std::pair<std::optional<std::string>, std::optional<std::string>> waveset_lookups(
    const std::vector<std::string>& files) {
    scratch_directory dir;
    fs::create_directory(dir / "game");
    for (const std::string& name : files) write_tree(dir.path(), {{"game/" + name, {}}});
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto beside = default_waveset_in("game/");
    fs::current_path(dir / "game");
    auto here = default_waveset_in("");
    fs::current_path(before);
    return {beside, here};
}

TEST(SongTree, TheWavesetIsWavesWstInAnyCaseAnExactMatchFirst) {
    struct lookup_case {
        const char* what;
        std::vector<std::string> files;
        std::optional<std::string> found;  // the name in the directory
    };
    const lookup_case cases[] = {
        {"the exact name", {"waves.wst", "song.mus"}, "waves.wst"},
        {"in capitals", {"WAVES.WST", "SONG.MUS"}, "WAVES.WST"},
        {"mixed case", {"Waves.Wst"}, "Waves.Wst"},
        {"the exact name wins over any other case", {"WAVES.WST", "Waves.wst", "waves.wst"}, "waves.wst"},
        // 'A' (0x41) < 'a' (0x61), 'W' < 'w'.
        {"the first in byte order when none is exact", {"waves.WST", "Waves.wst", "WAVES.wst"}, "WAVES.wst"},
        {"none", {"waves.wst.bak", "waves.ws", "wave.wst", "other.wst"}, std::nullopt},
        {"an empty directory", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [beside, here] = waveset_lookups(c.files);
        EXPECT_EQ(beside, c.found ? std::optional("game/" + *c.found) : std::nullopt);
        EXPECT_EQ(here, c.found);
    }
}

TEST(SongTree, AnEntryOfTheExactNameIsTakenWhateverItIs) {
    scratch_directory dir;
    fs::create_directories(dir / "a/waves.wst");
    write_tree(dir.path(), {{"a/WAVES.WST", {}}});
    fs::create_directory(dir / "b");
    fs::create_symlink("gone", dir / "b/waves.wst");
    write_tree(dir.path(), {{"b/Waves.wst", {}}});
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(default_waveset_in("a/"), "a/waves.wst") << "a directory: opening it says so";
    EXPECT_EQ(default_waveset_in("b/"), "b/waves.wst") << "a dangling link";
    EXPECT_EQ(default_waveset_in("missing/"), std::nullopt);
    EXPECT_EQ(default_waveset_in("b/waves.wst/"), std::nullopt) << "not a directory";
    fs::current_path(before);
}

TEST(SongTree, TheExactNameIsFoundInADirectoryThatCannotBeListed) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    scratch_directory dir;
    write_tree(dir.path(), {{"a/waves.wst", {}}, {"b/WAVES.WST", {}}});
    fs::permissions(dir / "a", fs::perms::owner_exec);
    fs::permissions(dir / "b", fs::perms::owner_exec);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(default_waveset_in("a/"), "a/waves.wst");
    EXPECT_EQ(default_waveset_in("b/"), std::nullopt);
    fs::current_path(before);
}

}  // namespace
}  // namespace ddm2it::testing
