// Keeps aside the keys of a stream that can be read only once (a pipe, a
// terminal), so that a key source over it can be read as often as a build needs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

namespace vorn {

// Beyond this many bytes the keys go to an unnamed temporary file instead.
inline constexpr size_t spool_memory_budget = size_t(64) << 20;

// Whether the stream can go back to its start (a regular file can, a pipe cannot).
bool stream_can_rewind(FILE *fd);

class spooled_stream {
public:
    spooled_stream() = default;
    spooled_stream(const spooled_stream &) = delete;
    spooled_stream &operator=(const spooled_stream &) = delete;
    ~spooled_stream();

    // Reads `from` to its end: into memory while it fits the budget, then into a
    // temporary file in $TMPDIR (or /tmp) that is unlinked at once, so nothing
    // is left behind however the program ends. False on a read or write error.
    bool take(FILE *from, size_t memory_budget);

    // The copy, positioned at its start; null before a successful take().
    FILE *stream() const { return stream_; }

private:
    std::vector<char> memory_;
    FILE *stream_ = nullptr;
};

} // namespace vorn
