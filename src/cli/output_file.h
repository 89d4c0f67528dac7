// Writing the module file where the user asked for it, never anywhere a plain
// `> OUTPUT` of the shell could not write, and never leaving a half-written
// file or a temporary name behind: replace_file, replace_options and
// made_bytes are the system's (system/system.h), each side keeping the same
// rules.
#pragma once

#include "system/system.h"
