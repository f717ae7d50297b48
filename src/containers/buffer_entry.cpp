#include "containers/buffer_entry.h"

#include "common/vorn_assert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vorn {

buffer_entry::~buffer_entry()
{
    if (file) std::fclose(file);
}

namespace {

// One read of up to capacity bytes into a fresh buffer.
void buffer_entry_load(buffer_entry *entry)
{
    entry->position = 0;
    entry->filled = 0;
    // Running out of memory must not pass for the end of the file, which would
    // silently drop the remaining keys.
    bool allocated = true;
    try {
        entry->buffer.resize(entry->capacity);
    } catch (const std::bad_alloc &) {
        allocated = false;
    }
    vorn_assert(allocated);
    const size_t got = entry->capacity ? std::fread(entry->buffer.data(), 1, entry->capacity, entry->file) : 0;
    entry->filled = static_cast<uint32_t>(got);
    // A load that brings nothing also ends the file, even with a capacity of 0,
    // so that a reader never loads forever.
    entry->at_end = got != entry->capacity || got == 0;
}

// Makes at least one unread byte available; false once the file is exhausted.
bool buffer_entry_refill(buffer_entry *entry)
{
    if (entry->position < entry->filled) return true;
    if (!entry->at_end && entry->file) buffer_entry_load(entry);
    if (entry->position < entry->filled) return true;
    // Exhausted: the buffer is of no further use, give its memory back now.
    entry->at_end = true;
    entry->position = entry->filled = 0;
    std::vector<char>().swap(entry->buffer);
    return false;
}

// Once a record was found cut short, nothing after it is trusted.
char *buffer_entry_truncated(buffer_entry *entry, char *block)
{
    std::free(block);
    entry->at_end = true;
    entry->position = entry->filled;
    return nullptr;
}

} // namespace

buffer_entry *buffer_entry_new(uint32_t capacity) { return new (std::nothrow) buffer_entry(capacity); }

void buffer_entry_open(buffer_entry *entry, const char *path) { buffer_entry_open(entry, std::fopen(path, "rb")); }

void buffer_entry_open(buffer_entry *entry, FILE *file)
{
    if (entry->file) std::fclose(entry->file);
    // A stream that cannot go back to its start is read as if it were empty.
    if (file && std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        file = nullptr;
    }
    entry->file = file;
    entry->buffer.clear();
    entry->filled = entry->position = entry->capacity;
    entry->at_end = false;
}

void buffer_entry_set_capacity(buffer_entry *entry, uint32_t capacity) { entry->capacity = capacity; }

uint32_t buffer_entry_get_capacity(buffer_entry *entry) { return entry->capacity; }

char *buffer_entry_read_key(buffer_entry *entry, uint32_t *keylen)
{
    // The length field, possibly split over loads.
    char length_bytes[sizeof(uint32_t)];
    for (size_t got = 0; got < sizeof length_bytes;) {
        if (!buffer_entry_refill(entry)) return got ? buffer_entry_truncated(entry, nullptr) : nullptr;
        const size_t n = std::min<size_t>(sizeof length_bytes - got, entry->filled - entry->position);
        std::memcpy(length_bytes + got, entry->buffer.data() + entry->position, n);
        entry->position += static_cast<uint32_t>(n);
        got += n;
    }
    uint32_t length;
    std::memcpy(&length, length_bytes, sizeof length);

    // Room for what is loaded now plus one more load covers every key of at most
    // capacity bytes with a single allocation; longer keys grow the block as
    // their bytes arrive.
    size_t room = std::min<size_t>(length, size_t{entry->filled - entry->position} + entry->capacity);
    auto *block = static_cast<char *>(std::malloc(sizeof(uint32_t) + room));
    vorn_assert(block);
    std::memcpy(block, &length, sizeof length);
    for (size_t got = 0; got < length;) {
        if (!buffer_entry_refill(entry)) return buffer_entry_truncated(entry, block);
        const size_t n = std::min<size_t>(length - got, entry->filled - entry->position);
        if (got + n > room) {
            room = std::min<size_t>(length, std::max(got + n, 2 * room));
            // The file has delivered these bytes, so a failure here is a real
            // shortage of memory, not a corrupt length.
            block = static_cast<char *>(std::realloc(block, sizeof(uint32_t) + room));
            vorn_assert(block);
        }
        std::memcpy(block + sizeof(uint32_t) + got, entry->buffer.data() + entry->position, n);
        entry->position += static_cast<uint32_t>(n);
        got += n;
    }
    *keylen = length;
    return block;
}

void buffer_entry_destroy(buffer_entry *entry) { delete entry; }

} // namespace vorn
