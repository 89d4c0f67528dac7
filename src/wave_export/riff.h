// RIFF files, the container of WAV and SoundFont files: four-character tags,
// and chunks whose sizes are patched once their contents are written.
#pragma once

#include <cstdint>
#include <string_view>

#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends the four characters of `tag`.
void append_tag(byte_buffer& buffer, std::string_view tag);

// Starts a chunk: its tag and a size that `end_chunk` fills in. Returns where
// the size stands.
std::int32_t begin_chunk(byte_buffer& buffer, std::string_view tag);

// Starts a LIST chunk of the given type.
std::int32_t begin_list(byte_buffer& buffer, std::string_view list_type);

// Ends the chunk whose size stands at `size_position`: patches the size and
// pads the chunk to an even length, as RIFF wants (the pad byte is not counted).
void end_chunk(byte_buffer& buffer, std::int32_t size_position);

// Appends `text` in a field of `width` bytes, cut to leave at least one zero
// byte behind it.
void append_text(byte_buffer& buffer, std::string_view text, std::int32_t width);

}  // namespace ddm2it
