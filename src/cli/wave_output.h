// Writing the wave export of the -e option into its directory.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "cli/input_file.h"
#include "common/result.h"
#include "input/waveset.h"

namespace ddm2it {

// Writes every wave of `waves` into `directory` (created if missing) as
// NN-NAME.wav, then the bank waves.sf2 named `bank_name`, each file replaced
// whole as the module is. Stops at the first file that cannot be written, or
// that is one of `inputs`; a failure's reason is the whole message.
checked write_wave_export(const std::string& directory, const waveset& waves, std::string_view bank_name,
                          std::span<const file_identity> inputs);

}  // namespace ddm2it
