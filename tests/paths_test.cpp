#include "cli/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace ddm2it::testing {
namespace {

namespace fs = std::filesystem;

// Names in Cyrillic, Greek, CJK and with an emoji, in UTF-8 as the command
// line gives them, and in UTF-16 as a wide-character system names them.
struct named {
    std::string utf8;
    std::u16string utf16;
};
const named names[] = {
    {"\xD0\x9F\xD1\x96\xD1\x81\xD0\xBD\xD1\x8F", u"\u041F\u0456\u0441\u043D\u044F"},  // Пісня
    {"\xCE\x9C\xCE\xBF\xCF\x85\xCF\x83\xCE\xB9\xCE\xBA\xCE\xAE", u"\u039C\u03BF\u03C5\u03C3\u03B9\u03BA\u03AE"},
    {"\xE9\x9F\xB3\xE6\xA5\xBD", u"\u97F3\u697D"},                                     // 音楽
    {"\xF0\x9F\x8E\xB5 tune", u"\U0001F3B5 tune"},
    {"plain.mus", u"plain.mus"},
};

TEST(FilePath, TakesTheTextAsUtf8AndGivesItBack) {
    for (const named& name : names) {
        SCOPED_TRACE(name.utf8);
        EXPECT_EQ(file_path(name.utf8).u16string(), name.utf16);
        EXPECT_EQ(path_text(file_path(name.utf8)), name.utf8);
        EXPECT_EQ(path_text(fs::path(name.utf16)), name.utf8);
    }
}

// A directory made through file_path is listed under the name it was given,
// and the files opened by that name are the ones in it.
TEST(FilePath, NamesTheFilesOfTheSystem) {
    scratch_directory dir;
    std::vector<std::string> made;
    for (const named& name : names) {
        fs::create_directories(file_path(path_text(dir.path()) + "/" + name.utf8 + "/inner"));
        made.push_back(name.utf8);
    }
    std::vector<std::string> listed;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        listed.push_back(path_text(entry.path().filename()));
        EXPECT_TRUE(fs::is_directory(file_path(path_text(entry.path()) + "/inner")));
    }
    std::sort(made.begin(), made.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, made);
}

TEST(NormalPath, TwoSpellingsOfOnePathGiveOneText) {
    const std::string name = names[2].utf8;
    EXPECT_EQ(normal_path("a/./" + name + "/../b/" + name), normal_path("a/b/" + name));
    EXPECT_NE(normal_path("a/" + name), normal_path("a/" + names[0].utf8));
    EXPECT_EQ(path_text(file_path(normal_path(name)).filename()), name);
}

}  // namespace
}  // namespace ddm2it::testing

namespace ddm2it::testing {
namespace {

// Where the backslash is the system's separator (Windows), a drive's colon
// ends a name's drive, and the paths made of a typed one continue with its
// separator, the backslash where it has none; elsewhere "C:" is part of a
// name and the slash joins.
TEST(Paths, DrivesAndSeparatorsFollowTheSystem) {
    const bool windows = std::filesystem::path::preferred_separator == '\\';
    EXPECT_EQ(display_name_of("C:demo.mus"), windows ? "demo.mus" : "C:demo.mus");
    EXPECT_EQ(directory_of("C:demo.mus"), windows ? "C:" : "");
    EXPECT_EQ(derive_output_path("C:demo.mus"), "C:demo.it");
    EXPECT_EQ(display_name_of("C:\\m\\demo.mus"), "demo.mus");
    EXPECT_EQ(path_in_directory("C:", "demo.it"), windows ? "C:demo.it" : "C:/demo.it");
    EXPECT_EQ(path_in_directory("C:\\B", "sub/THREE.it"),
              windows ? "C:\\B\\sub\\THREE.it" : "C:\\B/sub/THREE.it");
    EXPECT_EQ(path_in_directory("out/tree", "sub/s.it"), "out/tree/sub/s.it");
    EXPECT_EQ(path_in_directory("tree", "sub/s.it"), windows ? "tree\\sub\\s.it" : "tree/sub/s.it");
    EXPECT_EQ(path_in_directory("tree/", "s.it"), "tree/s.it");
}

}  // namespace
}  // namespace ddm2it::testing
