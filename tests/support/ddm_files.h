// The song and waveset writers moved to the fixture library
// (fixtures/ddm_files.h); this header keeps the former names for tests not
// yet moved over, and goes once none includes it.
#pragma once

#include "fixtures/ddm_files.h"

namespace ddm2it::testing {

using namespace ddm2it::fixtures;
using track_spec = fixtures::track_to_write;
using event_spec = fixtures::event_to_write;
using song_spec = fixtures::song_to_write;
using wave_spec = fixtures::wave_to_write;
using waveset_spec = fixtures::waveset_to_write;

}  // namespace ddm2it::testing
