// What the Windows side shares among its files: UTF-8 and UTF-16 text, and
// the failures of Windows' calls in the words the Linux program prints.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace ddm2it::windows {

// `text` (UTF-8) as the wide-character APIs take it.
std::wstring wide(std::string_view text);

// `text` (UTF-16) in UTF-8.
std::string narrow(std::wstring_view text);

// `path` (UTF-8) as the wide-character file APIs take it at any length: a
// path whose absolute form is long is made absolute and normalised (".",
// "..", "/" taken out) and given in the "\\?\" form, which Windows takes
// past MAX_PATH; a shorter one goes as it is.
std::wstring system_path(const std::string& path);

// The errno value that stands for a Windows error (ERROR_FILE_NOT_FOUND is
// ENOENT), or 0 when none does.
int errno_of(DWORD error);

// A failed call's failure: the words for its errno value where it has one,
// else the system's own message.
failure windows_failure(DWORD error);

// windows_failure(GetLastError()).
failure last_failure();

// The failure of a call on `path` that failed with `error`: as
// windows_failure, but a path that leads through a file that is not a folder
// ("song.mus/x.it") fails as on Linux, with ENOTDIR, where Windows only says
// that the path is not found.
failure path_failure(DWORD error, const std::string& path);

}  // namespace ddm2it::windows
