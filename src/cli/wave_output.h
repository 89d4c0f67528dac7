// Writing the wave export of the -e option into its directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/input_file.h"
#include "common/result.h"
#include "cli/conversion.h"

namespace ddm2it {

// Writes every wave of `waves`, read from `waveset_path`, into `directory`
// (created if missing) as NN-NAME.wav, then the bank waves.sf2 named as the
// waveset file, each file replaced whole as the module is; an existing file is
// replaced only when it is a RIFF file. Stops at the first file that cannot
// be written, or that is one of `inputs` or the module's output `module_path`
// (when there is one), or once the waves are found not intact
// (waveset_intact); a failure's reason is the whole "Could not open PATH:
// reason" message.
checked write_wave_export(const std::string& directory, const loaded_waveset& waves, const std::string& waveset_path,
                          std::span<const file_identity> inputs,
                          const std::optional<std::string>& module_path = std::nullopt);

}  // namespace ddm2it
