// The habits of Windows' command line: cmd.exe and PowerShell hand `*` and
// `?` to the program, which matches them itself; `if errorlevel 1` reads an
// exit status as a 32-bit number, where -1 would pass for success; "/?" asks
// for the help; and Explorer starts a console program in a console of its
// own, which closes as soon as the program ends.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "system/system.h"
#include "system/windows/windows_text.h"

namespace ddm2it {

namespace {

using windows::narrow;
using windows::wide;

// `text` in capitals, as the file system compares names without case (the
// invariant locale's capitals, by KERNEL32 alone).
std::wstring in_capitals(const std::wstring& text) {
    if (text.empty()) return text;
    const int size = static_cast<int>(text.size());
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, nullptr, 0,
                                     nullptr, nullptr, 0);
    if (length <= 0) return text;
    std::wstring capitals(static_cast<std::size_t>(length), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), size, capitals.data(), length,
                  nullptr, nullptr, 0);
    return capitals;
}

// Whether `name` matches `pattern`, where `*` stands for any run of
// characters and `?` for any one; both already in capitals.
bool matches(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::wstring_view::npos;  // the last `*` seen, to come back to
    std::size_t star_name = 0;                   // where the name stood at it
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            star_name = n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool is_console(DWORD standard) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standard), &mode) != 0;
}

}  // namespace

command_line_habits system_command_line_habits() {
    return {true, true};
}

std::vector<std::string> pattern_matches(const std::string& pattern) {
    // The folder as typed, with its separator or its drive's colon.
    std::size_t folder_end = pattern.find_last_of("\\/");
    folder_end = folder_end == std::string::npos ? 0 : folder_end + 1;
    if (folder_end == 0 && pattern.size() >= 2 && pattern[1] == ':') folder_end = 2;
    const std::string folder = pattern.substr(0, folder_end);
    const std::string last = pattern.substr(folder_end);
    if (last.find_first_of("*?") == std::string::npos) return {};
    const std::wstring wanted = in_capitals(wide(last));
    // What other systems leave beside copied files ("._NAME") is never a song:
    // passed over, as a folder's walk passes it over, unless asked for by name.
    const bool junk_wanted = last.starts_with("._");

    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(windows::system_path(folder + "*").c_str(), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return {};
    std::vector<std::string> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (name.starts_with(L"._") && !junk_wanted) continue;
        if (matches(wanted, in_capitals(std::wstring(name)))) names.push_back(narrow(name));
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    // In the order of a folder's songs in a batch: by the bytes of their names.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = folder + name;
    return names;
}

int process_exit_status(int status) {
    // The low 8 bits, as a POSIX system keeps them: -1 is 255.
    return status & 0xFF;
}

bool has_console_of_its_own() {
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    return is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE) && is_console(STD_ERROR_HANDLE);
}

void wait_for_key() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A key pressed before the question does not answer it.
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record{};
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
    }
}

}  // namespace ddm2it
