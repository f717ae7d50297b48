/*
 * Follows the lines of a key stream chunk by chunk, and keeps a readable copy of a stream that
 * cannot be re-read. spooled_stream::take feeds each chunk it reads to a line_counter, which trims
 * the chunk to the bytes of the wanted lines. Only those bytes are kept: first in a vector, then,
 * once the budget is passed, in an unlinked temporary file. The copy is finally exposed as one
 * FILE at its start.
 */
#include "front_door/key_spool.h"

#include "common/private_file.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace vorn {

namespace {

// An unset or empty TMPDIR falls back to /tmp.
FILE *unnamed_temporary_file()
{
    const char *dir = std::getenv("TMPDIR");
    return private_temp_file(dir && *dir ? dir : "/tmp", "vorn_keys_");
}

} // namespace

bool stream_can_rewind(FILE *fd)
{
    struct stat st;
    // The seek at the current position confirms that the stream itself can seek, not only that its
    // descriptor is a regular file.
    return fstat(fileno(fd), &st) == 0 && S_ISREG(st.st_mode) && std::fseek(fd, 0, SEEK_CUR) == 0;
}

// Example with 2 wanted lines and the chunk "ab\ncd\nef" (8 bytes): the line feeds at 2 and 5
// complete both lines, so the loop stops with at = 6 and "ef" is left out. On a line that is too
// long, the result is the offset where that line's scan stopped.
size_t line_counter::take(const char *chunk, size_t length)
{
    size_t at = 0;
    while (at < length && !done()) {
        const auto *end = static_cast<const char *>(std::memchr(chunk + at, '\n', length - at));
        const size_t upto = end ? static_cast<size_t>(end - chunk) : length;
        // current_ keeps growing across chunks, so a line split over several chunks is measured
        // whole.
        current_ += upto - at;
        if (current_ > max_line_) {
            too_long_ = true;
            return upto;
        }
        // With no line feed left, the partial line carries over into the next chunk.
        if (!end) return length;
        at = upto + 1;
        ++complete_;
        current_ = 0;
    }
    return at;
}

uint32_t line_counter::lines() const
{
    // A last line without a line feed counts only while fewer lines than wanted are complete. For
    // example, "a\nb" with 5 wanted gives 2, while with 1 wanted it gives 1. Since complete_ never
    // passes wanted_, the cast cannot truncate.
    const uint64_t lines = complete_ + (current_ > 0 && complete_ < wanted_ ? 1 : 0);
    return static_cast<uint32_t>(lines);
}

spooled_stream::~spooled_stream()
{
    if (stream_) std::fclose(stream_);
}

bool spooled_stream::take(FILE *from, size_t memory_budget, uint32_t wanted_lines, uint64_t max_line)
{
    // The counter is reset on each call, so counter() always describes the latest take.
    counter_ = line_counter(wanted_lines, max_line);
    char chunk[1 << 16];
    FILE *file = nullptr;
    size_t got;
    bool written = true;
    // Reading stops with the last wanted line: an endless stream ends there.
    while (!counter_.done() && (got = std::fread(chunk, 1, sizeof chunk, from)) > 0) {
        got = counter_.take(chunk, got);
        // The switch to a file happens at most once. The bytes already held in memory are written
        // first to keep the order, and the swap then releases the vector's capacity, which clear()
        // would not.
        if (!file && memory_.size() + got > memory_budget) {
            file = unnamed_temporary_file();
            if (!file || (!memory_.empty() && std::fwrite(memory_.data(), 1, memory_.size(), file) != memory_.size())) {
                written = false;
                break;
            }
            std::vector<char>().swap(memory_);
        }
        if (file) {
            if (std::fwrite(chunk, 1, got, file) != got) {
                written = false;
                break;
            }
        } else {
            memory_.insert(memory_.end(), chunk, chunk + got);
        }
    }
    // The read succeeded only if it stopped because the wanted lines were complete or `from` had
    // truly ended, and no line was too long.
    const bool read_all = !counter_.too_long() && !std::ferror(from) && (counter_.done() || std::feof(from));
    if (!written || !read_all || (file && (std::fflush(file) != 0 || std::ferror(file)))) {
        if (file) std::fclose(file);
        return false;
    }
    if (!file && memory_.empty()) file = unnamed_temporary_file(); // an empty buffer cannot back a stream
    if (file) {
        std::rewind(file);
        stream_ = file;
    } else {
        // fmemopen reads memory_ in place, so memory_ must not change while stream_ is open. The
        // destructor closes stream_ before the members, memory_ included, are destroyed.
        stream_ = fmemopen(memory_.data(), memory_.size(), "r");
    }
    return stream_ != nullptr;
}

} // namespace vorn
