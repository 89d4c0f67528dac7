#include "cli/start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/paths.h"
#include "support/run_program.h"

namespace ddm2it::testing {
namespace {

using arguments = std::vector<std::string>;

// What the patterns of these tests match: a folder of three songs.
std::vector<std::string> fake_matches(const std::string& pattern) {
    static const std::map<std::string, std::vector<std::string>> matches = {
        {"*.mus", {"Ore.MUS", "one.mus", "two.mus"}},
        {"o?e.mus", {"Ore.MUS", "one.mus"}},
        {"sub\\*.wst", {"sub\\waves.wst"}},
    };
    const auto found = matches.find(pattern);
    return found == matches.end() ? std::vector<std::string>{} : found->second;
}

const command_line_habits windows_habits{true, true};

TEST(ShellHabits, PatternsInFileNamesBecomeTheirMatchesInTheirPlace) {
    struct example {
        const char* what;
        arguments given;
        arguments made;
    };
    const example examples[] = {
        {"batch", {"p", "-b", "*.mus"}, {"p", "-b", "Ore.MUS", "one.mus", "two.mus"}},
        {"between names",
         {"p", "-b", "a.mus", "o?e.mus", "z.mus"},
         {"p", "-b", "a.mus", "Ore.MUS", "one.mus", "z.mus"}},
        {"no match stays as typed", {"p", "-b", "x*.mus"}, {"p", "-b", "x*.mus"}},
        {"an option's value is no file name",
         {"p", "-w", "sub\\*.wst", "-d", "*.mus", "-b", "one.mus"},
         {"p", "-w", "sub\\*.wst", "-d", "*.mus", "-b", "one.mus"}},
        {"a value after =",
         {"p", "--waveset=sub\\*.wst", "o?e.mus"},
         {"p", "--waveset=sub\\*.wst", "Ore.MUS", "one.mus"}},
        {"after --",
         {"p", "-b", "--", "-w", "*.mus"},
         {"p", "-b", "--", "-w", "Ore.MUS", "one.mus", "two.mus"}},
        {"/? asks for the help", {"p", "/?"}, {"p", "--help"}},
        {"/? as an option's value stays", {"p", "-w", "/?", "a.mus"}, {"p", "-w", "/?", "a.mus"}},
        {"/? after -- is a file name", {"p", "--", "/?"}, {"p", "--", "/?"}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(with_shell_habits(e.given, windows_habits, fake_matches), e.made);
    }
}

// Where the shell expands patterns itself (POSIX), the arguments stay as given.
TEST(ShellHabits, WithoutHabitsTheArgumentsStayAsGiven) {
    const arguments given{"p", "-b", "*.mus", "/?"};
    EXPECT_EQ(with_shell_habits(given, {}, fake_matches), given);
    EXPECT_EQ(with_shell_habits(given, {false, true}, fake_matches),
              (arguments{"p", "-b", "*.mus", "--help"}));
    EXPECT_EQ(with_shell_habits(given, {true, false}, fake_matches),
              (arguments{"p", "-b", "Ore.MUS", "one.mus", "two.mus", "/?"}));
}

// The system's own matching of a pattern: where the shell leaves patterns
// to the program (Windows), a folder's entries matched without case, `*`
// for any run (none included) and `?` for one character, sorted by their
// names' bytes, each with the folder as typed, "._NAME" files passed over
// unless the pattern starts so; elsewhere nothing, since the
// shell has matched them already.
TEST(PatternMatches, MatchTheFoldersEntriesAsTheSystemsProgramsDo) {
    scratch_directory dir;
    write_tree(dir.path(), {{"one.mus", {}},
                            {"Ore.MUS", {}},
                            {"two.mus", {}},
                            {"onemus", {}},
                            {"a.b.mus", {}},
                            {"._one.mus", {}},
                            {"sub/one.mus", {}},
                            {"sub/none.wst", {}}});
    const std::string folder = path_text(dir.path()) + "\\";
    const auto matched = [&](const std::string& pattern) {
        std::vector<std::string> names;
        for (const std::string& match : pattern_matches(folder + pattern)) {
            EXPECT_TRUE(match.starts_with(folder)) << match;
            names.push_back(match.substr(folder.size()));
        }
        return names;
    };
    if (!system_command_line_habits().program_expands_patterns) {
        EXPECT_TRUE(matched("*.mus").empty());
        return;
    }
    using names = std::vector<std::string>;
    EXPECT_EQ(matched("*.mus"), (names{"Ore.MUS", "a.b.mus", "one.mus", "two.mus"}));
    EXPECT_EQ(matched("O?E.mus"), (names{"Ore.MUS", "one.mus"}));
    EXPECT_EQ(matched("o*e*"), (names{"Ore.MUS", "one.mus", "onemus"}));
    EXPECT_EQ(matched("*.*.mus"), (names{"a.b.mus"}));
    EXPECT_EQ(matched("one?mus"), (names{"one.mus"}));  // one character, never none
    EXPECT_EQ(matched("sub\\*"), (names{"sub\\none.wst", "sub\\one.mus"}));
    EXPECT_EQ(matched("._*"), (names{"._one.mus"}));  // junk only when asked for
    EXPECT_TRUE(matched("x*").empty());
    EXPECT_TRUE(matched("one.mus").empty());     // no pattern
    EXPECT_TRUE(matched("*\\one.mus").empty());  // a pattern only in the last component
}

TEST(Explorer, DroppedPathsAreABatchOfFileNames) {
    EXPECT_EQ(explorer_command_line({"C:\\tools\\ddm2it.exe", "C:\\m\\-odd.mus", "C:\\m\\folder"}),
              (arguments{"C:\\tools\\ddm2it.exe", "-b", "--", "C:\\m\\-odd.mus", "C:\\m\\folder"}));
    EXPECT_EQ(explorer_command_line({"ddm2it.exe"}), (arguments{"ddm2it.exe", "-b", "--"}));
}

TEST(Explorer, ArgumentsAreExplorersWhenEveryOneIsAbsolute) {
    const std::string root = std::filesystem::current_path().root_path().string();
    EXPECT_TRUE(are_explorer_arguments({"ddm2it.exe"}));
    EXPECT_TRUE(are_explorer_arguments({"ddm2it.exe", root + "a.mus", root + "songs"}));
    EXPECT_FALSE(are_explorer_arguments({"ddm2it.exe", root + "a.mus", "b.mus"}));
    EXPECT_FALSE(are_explorer_arguments({"ddm2it.exe", "-b", root + "a.mus"}));
}

}  // namespace
}  // namespace ddm2it::testing
