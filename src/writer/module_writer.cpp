/*
 * Lays out an Impulse Tracker file in one buffer: header, order list, three offset tables, then
 * samples, instruments and patterns. The source is checked and the file's largest size worked out
 * before anything is appended. Sample data is not copied during the layout; its room is kept and
 * noted in `points`. From there write_module fills the rooms in place, while
 * write_module_leaving_points hands the notes out and module_file_bytes makes whatever range is
 * asked for. Both ways convert through make_signed_points. The notes point at the source module's
 * samples, so these must stay in place until the points are made.
 */
#include "writer/module_writer.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <span>
#include <string>

#include "writer/it_format.h"
#include "writer/pattern_packer.h"

namespace ddm2it {

namespace {

using namespace it_format;

// The array type counts the string's closing zero, hence the + 1; the file gets the four letters
// without it.
void append_magic(byte_buffer& buffer, const char (&magic)[magic_size + 1]) {
    append_block(buffer, std::span(reinterpret_cast<const std::uint8_t*>(magic), magic_size));
}

bool count_fits(std::int32_t count, std::size_t available) {
    return count >= 0 && static_cast<std::size_t>(count) <= available;
}

// The layout indexes the tables by these counts with no check of its own, so this has to pass
// first. A table may be longer than its count; the surplus is not written.
checked check_module(const module& source) {
    if (!count_fits(source.order_count, source.orders.size()) ||
        !count_fits(source.instrument_count, source.instruments.size()) ||
        !count_fits(source.pattern_count, source.patterns.size()) ||
        !count_fits(source.sample_count, source.samples.size())) {
        return fail("a module count lies outside its table");
    }
    for (std::int32_t i = 0; i < source.sample_count; ++i) {
        const auto& sample = source.samples[static_cast<std::size_t>(i)];
        // The sign is tested first because data_size casts the length to unsigned. Data beyond the
        // length is allowed and ignored.
        if (sample.length < 0 || data_size(sample) > sample.data.size()) {
            return fail("a sample's data is shorter than its length");
        }
    }
    return {};
}

// The bytes of the file other than the patterns' packed rows, known exactly
// before anything is written.
std::int64_t size_without_packed_rows(const module& source) {
    // Products and sums start from a 64-bit operand, so large counts cannot overflow 32 bits. Ten
    // orders, one instrument, one pattern and one sample of 100 8-bit points give 192 + 10 + 4 * 3
    // + 557 + 8 + 80 + 100 = 959.
    std::int64_t size = header_size + std::int64_t{source.order_count} +
                        offset_entry_size * (std::int64_t{source.instrument_count} + source.sample_count +
                                             source.pattern_count) +
                        std::int64_t{instrument_record_size} * source.instrument_count +
                        std::int64_t{pattern_header_size} * source.pattern_count;
    for (std::int32_t i = 0; i < source.sample_count; ++i) {
        size += sample_header_size +
                static_cast<std::int64_t>(data_size(source.samples[static_cast<std::size_t>(i)]));
    }
    return size;
}

// The most bytes that packing `source` can take behind its header: every row
// at its longest, up to the 16-bit length field and room for one more row.
std::int64_t largest_packed_size(const pattern& source) {
    // Clamped so that an odd channel count can neither make the bound negative nor inflate it. 64
    // channels give 64 * 7 + 1 = 449 bytes a row.
    const std::int64_t longest_row = longest_packed_row(std::clamp(source.channels, 0, pattern_channels));
    // At 449 bytes a row, 64 rows give 28736, below the cap; 200 rows would give 89800, so the cap
    // of 65535 + 449 = 65984 applies.
    return std::min(std::int64_t{std::max(source.rows, 0)} * longest_row,
                    largest_packed_length + longest_row);
}

// The most bytes the file can take while it is written. The block is made
// this large at once, so that nothing written is ever copied by a growth;
// what the patterns leave unused is never touched.
std::int64_t largest_file_size(const module& source) {
    std::int64_t size = size_without_packed_rows(source);
    for (std::int32_t i = 0; i < source.pattern_count; ++i) {
        size += largest_packed_size(source.patterns[static_cast<std::size_t>(i)]);
    }
    return size;
}

// The writer has come to `offset` of the record that began at `start`.
void expect_at([[maybe_unused]] const byte_buffer& buffer, [[maybe_unused]] std::int32_t start,
               [[maybe_unused]] std::int32_t offset) {
    // Gone when NDEBUG is defined, which is why the parameters may be unused. In other builds, a
    // field added, dropped or written at the wrong width stops here instead of shifting all that
    // follows.
    assert(buffer.length - start == offset);
}

void append_header(byte_buffer& buffer, const module& source) {
    const std::int32_t start = buffer.length;
    append_magic(buffer, header_magic);
    append_text_field(buffer, text_of(source.song_name), name_width);
    append_byte(buffer, row_highlight_minor);
    append_byte(buffer, row_highlight_major);
    // 4 bytes of magic, 26 of name and 2 of row highlights make 32, or 0x20.
    expect_at(buffer, start, header_counts_offset);
    append_u16(buffer, source.order_count);
    append_u16(buffer, source.instrument_count);
    append_u16(buffer, source.sample_count);
    append_u16(buffer, source.pattern_count);
    append_u16(buffer, tracker_version);
    append_u16(buffer, compatible_version);
    append_u16(buffer, header_flags);
    append_u16(buffer, header_special);
    expect_at(buffer, start, header_global_volume_offset);
    append_byte(buffer, source.global_volume);
    append_byte(buffer, mix_volume);
    append_byte(buffer, source.initial_speed);
    append_byte(buffer, source.initial_tempo);
    append_byte(buffer, source.separation);
    append_byte(buffer, 0);  // pitch wheel depth
    // Length and offset stay zero, in keeping with the clear message bit in header_special.
    append_u16(buffer, 0);   // song message length
    append_u32(buffer, 0);   // song message offset
    append_u32(buffer, 0);   // reserved
    expect_at(buffer, start, header_channel_pan_offset);
    // This table and the volumes after it are copied whole, so each must hold exactly 64 bytes for
    // the offsets to come out right.
    append_block(buffer, source.channel_pan);
    expect_at(buffer, start, header_channel_volume_offset);
    append_block(buffer, source.channel_volume);
    expect_at(buffer, start, header_size);
}

// Appends `count` zero entries and returns the table's position.
std::int32_t reserve_offset_table(byte_buffer& buffer, std::int32_t count) {
    // The records' offsets are not known yet, so zeros hold their place until patch_offset_entry
    // fills them in. A count of 0 appends nothing, and no entry is patched later.
    const std::int32_t position = buffer.length;
    append_zeros(buffer, offset_entry_size * count);
    return position;
}

// Enters the current position as entry `index` of the table at `table`.
void patch_offset_entry(byte_buffer& buffer, std::int32_t table, std::int32_t index) {
    // Must run before the record's first byte is appended, since it takes `length` as the record's
    // start. Entry 2 of a table at 202 lies at 202 + 4 * 2 = 210.
    patch_u32(buffer, table + offset_entry_size * index, static_cast<std::uint32_t>(buffer.length));
}

// Appends room for the sample's data, left as it is, and notes it in
// `left_out` for whoever makes the file's bytes.
void leave_room_for_points(byte_buffer& buffer, const module_sample& sample,
                           std::vector<left_out_points>& left_out) {
    // Fits 32 bits because lay_out_module has already refused files larger than the buffer holds.
    const auto size = static_cast<std::int32_t>(data_size(sample));
    // Noted before the room is committed, while `length` is still where the data begins. The
    // sample is kept by address, not copied.
    left_out.push_back({static_cast<std::size_t>(buffer.length), &sample});
    (void)reserve_room(buffer, size);
    commit_room(buffer, size);
}

void append_sample(byte_buffer& buffer, const module_sample& sample, std::vector<left_out_points>& left_out) {
    const std::int32_t start = buffer.length;
    append_magic(buffer, sample_magic);
    append_text_field(buffer, text_of(sample.file_name), file_name_width);
    append_byte(buffer, 0);  // reserved
    append_byte(buffer, sample.global_volume);
    append_byte(buffer, sample.flags);
    append_byte(buffer, sample.default_volume);
    expect_at(buffer, start, sample_name_offset);
    append_text_field(buffer, text_of(sample.name), name_width);
    // Declares the data signed, which make_signed_points brings about later; the two have to
    // change together.
    append_byte(buffer, sample_convert_signed);
    append_byte(buffer, sample.default_pan);
    expect_at(buffer, start, sample_length_offset);
    append_u32(buffer, static_cast<std::uint32_t>(sample.length));
    append_u32(buffer, static_cast<std::uint32_t>(sample.loop_begin));
    append_u32(buffer, static_cast<std::uint32_t>(sample.loop_end));
    append_u32(buffer, static_cast<std::uint32_t>(sample.c5_speed));
    append_u32(buffer, static_cast<std::uint32_t>(sample.sustain_begin));
    append_u32(buffer, static_cast<std::uint32_t>(sample.sustain_end));
    // Remembered because the data begins only after the vibrato bytes that follow this field.
    const std::int32_t data_offset_field = buffer.length;
    expect_at(buffer, start, sample_data_offset_field);
    append_u32(buffer, 0);  // data offset, patched below
    append_byte(buffer, sample.vibrato_speed);
    append_byte(buffer, sample.vibrato_depth);
    append_byte(buffer, sample.vibrato_rate);
    append_byte(buffer, sample.vibrato_type);
    expect_at(buffer, start, sample_header_size);
    // The header is complete here, so `length` is start + 80: a sample header at 1000 has its data
    // at 1080.
    patch_u32(buffer, data_offset_field, static_cast<std::uint32_t>(buffer.length));
    leave_room_for_points(buffer, sample, left_out);
}

void append_envelope(byte_buffer& buffer, const envelope& source) {
    const std::int32_t start = buffer.length;
    append_byte(buffer, source.flags);
    append_byte(buffer, source.node_count);
    append_byte(buffer, source.loop_begin);
    append_byte(buffer, source.loop_end);
    append_byte(buffer, source.sustain_begin);
    append_byte(buffer, source.sustain_end);
    expect_at(buffer, start, envelope_nodes_offset);
    // The record has a fixed size, so nodes past node_count are written too: 6 + 25 * 3 + 1 = 82
    // bytes.
    for (std::size_t node = 0; node < envelope_node_capacity; ++node) {
        append_byte(buffer, source.node_value[node]);
        append_u16(buffer, source.node_tick[node]);
    }
    append_byte(buffer, 0);  // reserved
    expect_at(buffer, start, envelope_size);
}

void append_instrument(byte_buffer& buffer, const module_instrument& instrument) {
    const std::int32_t start = buffer.length;
    append_magic(buffer, instrument_magic);
    append_text_field(buffer, text_of(instrument.file_name), file_name_width);
    append_byte(buffer, 0);  // reserved
    append_byte(buffer, instrument.new_note_action);
    append_byte(buffer, instrument.duplicate_check_type);
    append_byte(buffer, instrument.duplicate_check_action);
    append_u16(buffer, instrument.fadeout);
    append_byte(buffer, instrument.pitch_pan_separation);
    append_byte(buffer, instrument.pitch_pan_center);
    append_byte(buffer, instrument.global_volume);
    append_byte(buffer, instrument.default_pan);
    append_byte(buffer, 0);  // random volume variation
    append_byte(buffer, 0);  // random panning variation
    append_u16(buffer, 0);   // tracker version
    append_byte(buffer, 0);  // number of samples
    append_byte(buffer, 0);  // reserved
    expect_at(buffer, start, instrument_name_offset);
    append_text_field(buffer, text_of(instrument.name), name_width);
    append_zeros(buffer, instrument_midi_bytes);  // filter cut-off and resonance, MIDI channel, program, bank
    expect_at(buffer, start, instrument_keyboard_offset);
    // Note and sample bytes alternate, so 120 keys take 240 bytes: 0x40 + 0xF0 = 0x130.
    for (std::size_t key = 0; key < keyboard_keys; ++key) {
        append_byte(buffer, instrument.keyboard_note[key]);
        append_byte(buffer, instrument.keyboard_sample[key]);
    }
    expect_at(buffer, start, instrument_envelopes_offset);
    // The envelopes carry no tag of their own; their place in the record tells volume, panning and
    // pitch apart.
    append_envelope(buffer, instrument.volume_envelope);
    expect_at(buffer, start, instrument_envelopes_offset + envelope_size);
    append_envelope(buffer, instrument.panning_envelope);
    expect_at(buffer, start, instrument_envelopes_offset + 2 * envelope_size);
    append_envelope(buffer, instrument.pitch_envelope);
    expect_at(buffer, start, instrument_trailing_offset);
    // Brings the record from 550 to 557 bytes, the size that size_without_packed_rows counts for
    // each instrument.
    append_zeros(buffer, instrument_trailing_zeros);
    expect_at(buffer, start, instrument_record_size);
}

}  // namespace

void append_text_field(byte_buffer& buffer, std::string_view text, std::int32_t width) {
    if (width <= 0) return;
    // Cuts at the first zero character; when there is none, find returns npos and substr keeps the
    // whole text.
    text = text.substr(0, text.find('\0'));
    const auto field = static_cast<std::size_t>(width);
    // A text that just fills the field is kept whole, with no closing zero, but a longer one gives
    // up its last place to a zero. At width 12, 12 characters are all kept, while 13 are cut to 11
    // and one zero.
    const std::size_t kept = text.size() <= field ? text.size() : field - 1;
    append_block(buffer, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), kept));
    append_zeros(buffer, static_cast<std::int32_t>(field - kept));
}

// `length` counts points and the result counts bytes: 100 points take 200 bytes when the 16-bit
// flag is set.
std::size_t data_size(const module_sample& sample) {
    const auto points = static_cast<std::size_t>(sample.length);
    return (sample.flags & sample_flag_16bit) != 0 ? 2 * points : points;
}

// Copies into.size() bytes, starting at byte `first` of the sample, and flips the top bit of each
// point, which turns unsigned values into signed ones: 0x80, the middle, becomes 0, and 0x00
// becomes 0x80, or -128. `first` counts bytes, not points, and the range must lie within the
// sample's data.
void make_signed_points(const module_sample& sample, std::size_t first, std::span<std::uint8_t> into) {
    const auto points = sample.data.subspan(first, into.size());
    if ((sample.flags & sample_flag_16bit) == 0) {
        std::transform(points.begin(), points.end(), into.begin(),
                       [](std::uint8_t point) { return static_cast<std::uint8_t>(point ^ 0x80); });
    } else {
        // Two bytes a point, low byte first: the top bit is in the second.
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The parity is that of the byte's place in the sample, not in `into`, because a range
            // may begin in the middle of a point. With `first` at 3, the first byte is a high byte
            // and is flipped.
            into[i] = static_cast<std::uint8_t>(points[i] ^ ((first + i) % 2 == 1 ? 0x80 : 0));
        }
    }
}

namespace {

// The file with the points left out; `points_made_later` when they are made
// only as the file is written, their room in the buffer left untouched.
result<module_file> lay_out_module(const module& source, bool points_made_later) {
    // Has to come before the size is worked out, which already indexes the tables and relies on
    // lengths that are not negative.
    if (auto consistent = check_module(source); !consistent) return consistent.error();
    const std::int64_t largest_size = largest_file_size(source);
    // Fails here with a reason, where the buffer itself would abort. The size is an upper bound,
    // so a module can be refused although its patterns would have packed small enough.
    if (largest_size > largest_buffer_size) return fail("the module file would pass 2 GiB");
    module_file file{make_buffer(), {}};
    byte_buffer& buffer = file.buffer;
    // Grown before the page hint is given, because the hint applies to the present block and would
    // not follow a later move.
    grow_buffer(buffer, largest_size);
    // The points' room, most of a large module, is then never written.
    if (points_made_later) use_small_pages(buffer);

    append_header(buffer, source);
    append_block(buffer, std::span(source.orders).first(static_cast<std::size_t>(source.order_count)));

    // The tables stand in the order instruments, samples, patterns, and all three are reserved
    // before the first record. The records themselves may come in another order, as they do below,
    // since they are found through their offsets.
    const std::int32_t instrument_table = reserve_offset_table(buffer, source.instrument_count);
    const std::int32_t sample_table = reserve_offset_table(buffer, source.sample_count);
    const std::int32_t pattern_table = reserve_offset_table(buffer, source.pattern_count);

    // Going through the samples in order leaves file.points sorted by position, which
    // module_file_bytes relies on.
    for (std::int32_t i = 0; i < source.sample_count; ++i) {
        patch_offset_entry(buffer, sample_table, i);
        append_sample(buffer, source.samples[static_cast<std::size_t>(i)], file.points);
    }
    for (std::int32_t i = 0; i < source.instrument_count; ++i) {
        patch_offset_entry(buffer, instrument_table, i);
        append_instrument(buffer, source.instruments[static_cast<std::size_t>(i)]);
    }
    for (std::int32_t i = 0; i < source.pattern_count; ++i) {
        patch_offset_entry(buffer, pattern_table, i);
        // A failure drops the half-written file together with `file`. The pattern number in the
        // message counts from 0.
        if (auto packed = pack_pattern(buffer, source.patterns[static_cast<std::size_t>(i)]); !packed) {
            return fail("pattern " + std::to_string(i) + ": " + packed.reason());
        }
    }
    return file;
}

}  // namespace

// The source and the data its samples view must outlive the later calls of module_file_bytes or
// make_points_in_place.
result<module_file> write_module_leaving_points(const module& source) {
    return lay_out_module(source, true);
}

// Fills `into` with the file's bytes from `offset` on, by turns copying laid-out bytes and making
// points. The range must lie within the file. With 100 bytes of sample data at 1000, a request for
// 200 bytes at 950 copies 50, makes 100 and copies the next 50, if no other sample's data falls
// there.
void module_file_bytes(const module_file& file, std::size_t offset, std::span<std::uint8_t> into) {
    const std::span<const std::uint8_t> laid_out = file.buffer.bytes();
    // Moves only forward, which is enough because the notes are in file order. Each call starts at
    // the first one again, so ranges may be asked for in any order.
    auto next = file.points.begin();
    for (std::size_t done = 0; done < into.size();) {
        const std::size_t at = offset + done;
        while (next != file.points.end() && next->at + data_size(*next->sample) <= at) ++next;
        const std::size_t wanted = into.size() - done;
        std::size_t made = 0;
        // Samples that end at or before `at` have been skipped, empty ones included, so a start at
        // or before `at` means that `at` lies inside this sample's data.
        if (next != file.points.end() && next->at <= at) {
            made = std::min(wanted, next->at + data_size(*next->sample) - at);
            make_signed_points(*next->sample, at - next->at, into.subspan(done, made));
        } else {
            // The copy must stop where the next sample's data begins, since the buffer's room
            // there was never filled.
            const std::size_t until = next != file.points.end() ? next->at : laid_out.size();
            made = std::min(wanted, until - at);
            std::copy_n(laid_out.begin() + static_cast<std::ptrdiff_t>(at), made,
                        into.begin() + static_cast<std::ptrdiff_t>(done));
        }
        done += made;
    }
}

std::span<const std::uint8_t> make_points_in_place(module_file& file) {
    for (const left_out_points& points : file.points) {
        // Reads from the source's samples and writes into the room left for them, so each sample's
        // bytes are made in one piece from byte 0.
        make_signed_points(*points.sample, 0,
                           std::span(file.buffer.data).subspan(points.at, data_size(*points.sample)));
    }
    // With no notes left, module_file_bytes copies everything straight from the buffer, and the
    // file no longer depends on the source module.
    file.points.clear();
    return file.buffer.bytes();
}

result<byte_buffer> write_module(const module& source) {
    result<module_file> file = lay_out_module(source, false);
    if (!file) return file.error();
    // The points are copied once, from where their waves hold them.
    make_points_in_place(*file);
    // Moved out, so the block changes hands without a copy of the file.
    return std::move(file->buffer);
}

}  // namespace ddm2it
