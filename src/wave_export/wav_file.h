// One wave as a WAV file: 8-bit unsigned mono PCM at the wave's C-5 rate,
// with a sampler chunk ("smpl") that holds its root key and its loop, so that
// a sampler plays and loops it as the module does.
#pragma once

#include "common/result.h"
#include "wave_export/exported_wave.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

result<byte_buffer> write_wav(const exported_wave& wave);

}  // namespace ddm2it
