// Reading lines of keys safely from any stream: how far to read (a key count
// stops the reading, not just the use, of a stream), how long a line may be, and
// keeping aside the keys of a stream that can be read only once (a pipe, a
// terminal), so that a key source over it can be read as often as a build needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorn {

// Beyond this many bytes the keys go to an unnamed temporary file instead.
inline constexpr size_t spool_memory_budget = size_t(64) << 20;

// The longest line a key source takes: read_key gives a key's length as an int.
// A longer line is refused, never cut, and noticed as it is read, before its
// bytes fill memory or a disk.
inline constexpr uint64_t max_key_line = INT32_MAX;

// Whether the stream can go back to its start and read the same bytes again:
// only a regular file can. (lseek succeeds on /dev/zero and /dev/urandom too,
// which never give the same bytes twice, nor an end.)
bool stream_can_rewind(FILE *fd);

// Follows the lines of a stream chunk by chunk: counts them, says when the
// wanted number is complete, and notices a line longer than max_line.
class line_counter {
public:
    line_counter(uint32_t wanted_lines, uint64_t max_line) : wanted_(wanted_lines), max_line_(max_line) {}

    // Takes the next chunk; returns how many of its bytes belong to the wanted
    // lines (all of them, unless the chunk completes them or a line is too long).
    size_t take(const char *chunk, size_t length);
    // No more bytes are wanted: the lines are complete, or one is too long.
    bool done() const { return complete_ == wanted_ || too_long_; }
    bool too_long() const { return too_long_; }
    // The lines read, a last one without a line feed included, at most the wanted number.
    uint32_t lines() const;
    // The number, from 1, of the line found too long.
    uint64_t long_line() const { return complete_ + 1; }

private:
    uint32_t wanted_;
    uint64_t max_line_;
    uint64_t complete_ = 0; // lines ended by a line feed
    uint64_t current_ = 0;  // bytes of the line being read
    bool too_long_ = false;
};

class spooled_stream {
public:
    spooled_stream() = default;
    spooled_stream(const spooled_stream &) = delete;
    spooled_stream &operator=(const spooled_stream &) = delete;
    ~spooled_stream();

    // Reads the wanted lines of `from` (to its end, at most): into memory while
    // they fit the budget, then into a private temporary file in $TMPDIR (or
    // /tmp) that is unlinked at once, so nothing is left behind however the
    // program ends. False on a read or write error, or on a line longer than
    // max_line (counter() then tells which).
    bool take(FILE *from, size_t memory_budget, uint32_t wanted_lines = UINT32_MAX, uint64_t max_line = max_key_line);

    // The copy, positioned at its start; null before a successful take().
    FILE *stream() const { return stream_; }
    const line_counter &counter() const { return counter_; }

private:
    std::vector<char> memory_;
    FILE *stream_ = nullptr;
    line_counter counter_{0, 0};
};

} // namespace vorn
