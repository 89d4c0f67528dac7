#include "cli/console.h"

#include <cerrno>

#include "cli/conversion.h"
#include "cli/exit_status.h"

namespace ddm2it {

void put_track_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

namespace {

int listing_failed(int error_number) {
    std::fprintf(stderr, "Could not write the listing: %s\n", error_text(error_number));
    return status_output_failed;
}

}  // namespace

std::FILE* messages_stream(const command_line& line) {
    return !line.listing && line.output_path == standard_output_path ? stderr : stdout;
}

int report_out_of_memory(const command_line& line) {
    if (line.listing) return listing_failed(ENOMEM);
    std::fprintf(messages_stream(line), "%s\n", not_enough_memory(line.input_path.value_or("")).c_str());
    return status_not_converted;
}

listing_check::listing_check(std::FILE* stream) : stream_(stream) {
    // From here on, a failed write is the last to set errno: the writes after
    // it fail the same way, and successful calls leave errno alone.
    std::clearerr(stream_);
    errno = 0;
}

int listing_check::finish(int status) {
    const bool flushed = std::fflush(stream_) == 0;
    if (flushed && std::ferror(stream_) == 0) return status;
    return listing_failed(errno != 0 ? errno : EIO);
}

}  // namespace ddm2it
