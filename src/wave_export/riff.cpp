/*
 * Writes nested chunks in one forward pass: beginning a chunk returns its size's position, which
 * the caller hands back to end it, inner chunks first, so that the outer size counts their pad
 * bytes.
 */
#include "wave_export/riff.h"

#include <algorithm>

namespace ddm2it {

void append_tag(byte_buffer& buffer, std::string_view tag) {
    for (const char c : tag.substr(0, 4)) append_byte(buffer, static_cast<unsigned char>(c));
}

std::int32_t begin_chunk(byte_buffer& buffer, std::string_view tag) {
    append_tag(buffer, tag);
    const std::int32_t size_position = buffer.length;
    append_u32(buffer, 0);
    return size_position;
}

std::int32_t begin_list(byte_buffer& buffer, std::string_view list_type) {
    const std::int32_t size_position = begin_chunk(buffer, "LIST");
    append_tag(buffer, list_type);
    return size_position;
}

void end_chunk(byte_buffer& buffer, std::int32_t size_position) {
    // The size field's own 4 bytes are left out: position 4 and length 13 give 5, so a pad byte
    // follows.
    const std::int32_t contents = buffer.length - size_position - 4;
    patch_u32(buffer, size_position, static_cast<std::uint32_t>(contents));
    if (contents % 2 != 0) append_byte(buffer, 0);
}

void append_text(byte_buffer& buffer, std::string_view text, std::int32_t width) {
    // Width 8 keeps at most 7 characters; width 0 keeps none.
    const auto kept = text.substr(0, static_cast<std::size_t>(std::max(width - 1, 0)));
    for (const char c : kept) append_byte(buffer, static_cast<unsigned char>(c));
    append_zeros(buffer, width - static_cast<std::int32_t>(kept.size()));
}

}  // namespace ddm2it
