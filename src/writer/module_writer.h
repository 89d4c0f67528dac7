// Serialising a module into the bytes of an Impulse Tracker file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "convert/module.h"
#include "writer/byte_buffer.h"

namespace ddm2it {

// Appends `text` (up to its first zero byte, if any) as a field of exactly
// `width` bytes: shorter text is padded with zeros, text of `width` bytes is
// stored whole, longer text is cut to width - 1 bytes and a zero.
void append_text_field(byte_buffer& buffer, std::string_view text, std::int32_t width);

// The whole file for `source`. Fails, with nothing written, for a module
// that is not consistent (a count outside its table, a sample's `data` shorter
// than its data, a pattern outside the packed format) or whose file could
// pass 2 GiB, and for a pattern whose packed rows pass the 16-bit length
// field (only patterns of more than 64 rows can). Every module that the
// conversion makes with patterns of 64 rows is written; beyond that, only
// memory can run out.
result<byte_buffer> write_module(const module& source);

// Number of data bytes of a sample: one per sample point, two with 16-bit data.
std::size_t data_size(const module_sample& sample);

// A sample's points, left out of a module file's buffer.
struct left_out_points {
    std::size_t at;               // where in the file they begin
    const module_sample* sample;  // whose points: data_size(*sample) bytes
};

// A module's file laid out in `buffer` but for the samples' points, whose
// room there is kept and never written: being fresh memory, it is never even
// touched. The points are made as the file is written (module_file_bytes);
// the samples must outlive it.
struct module_file {
    byte_buffer buffer;
    std::vector<left_out_points> points;  // in file order
};

// The file of write_module with the points left out; the same checks and
// failures.
result<module_file> write_module_leaving_points(const module& source);

// Makes the points in their room in the buffer, which then holds the whole
// file, and gives the file's bytes.
std::span<const std::uint8_t> make_points_in_place(module_file& file);

// Makes `into.size()` bytes of the file from `offset` on (inside the file):
// the buffer's, and where the points go, the points made signed.
void module_file_bytes(const module_file& file, std::size_t offset, std::span<std::uint8_t> into);

// Bytes `first` on of the sample's points as the file holds them: the wave's
// unsigned points made signed by flipping their top bit (the second byte's,
// with 16-bit data).
void make_signed_points(const module_sample& sample, std::size_t first, std::span<std::uint8_t> into);

}  // namespace ddm2it
