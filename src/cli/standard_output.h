// Writing the module to standard output: write_standard_output is the
// system's (system/system.h), in binary on every system.
#pragma once

#include "system/system.h"
