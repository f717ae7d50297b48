// Sequential reader of a file of key records through a buffer of `capacity` bytes.
//
// A key record is a u32 key length L in host byte order followed by the L key
// bytes; records follow each other with nothing in between and may straddle
// buffer loads anywhere, the length field included. Every key is handed out as a
// new malloc'd block laid out like its record (the u32 L, then the key bytes),
// which the caller frees.
//
// What the reader does with files that are not a clean sequence of records:
// - a missing or unreadable file reads as an empty one;
// - a file that ends inside a record (in its length or its key bytes) ends the
//   keys there: that read and every later one return null, and no partial key is
//   handed out;
// - a key longer than the capacity is read whole, over as many loads as it needs.
//   Its block grows only as the file delivers bytes, so a corrupt length on a
//   short file cannot make the reader allocate far beyond the file's size.
// Read errors are not told apart from the end of the file; running out of memory
// stops the program rather than pass for it.
#ifndef VORN_BUFFER_ENTRY_H
#define VORN_BUFFER_ENTRY_H



#include <cstdint>
#include <cstdio>
#include <vector>

namespace vorn {

struct buffer_entry {
    FILE *file = nullptr;     // the key file, read from its start; null when none could be opened
    std::vector<char> buffer; // the current load
    uint32_t capacity;        // bytes read by one load, from the next load on
    uint32_t filled;          // bytes the last load put into buffer
    uint32_t position;        // next byte of buffer to hand out
    bool at_end = false;      // the last load read fewer than capacity bytes

    // filled == position makes the first read load the buffer.
    explicit buffer_entry(uint32_t c) : capacity(c), filled(c), position(c) {}
    ~buffer_entry();
    buffer_entry(const buffer_entry &) = delete;
    buffer_entry &operator=(const buffer_entry &) = delete;
};

// A new unopened entry; null when memory cannot be obtained.
buffer_entry *buffer_entry_new(uint32_t capacity);
// Opens the file at path for reading, closing any file opened before.
void buffer_entry_open(buffer_entry *entry, const char *path);
// Reads an open stream from its start instead (one without a name: an unlinked
// temporary file); the entry owns it from now on, null included.
void buffer_entry_open(buffer_entry *entry, FILE *file);
void buffer_entry_set_capacity(buffer_entry *entry, uint32_t capacity);
uint32_t buffer_entry_get_capacity(buffer_entry *entry);
// The next key block, its length in *keylen; null when no whole record is left,
// *keylen then unchanged.
char *buffer_entry_read_key(buffer_entry *entry, uint32_t *keylen);
// Closes the file and frees the buffer and the entry; null is allowed.
void buffer_entry_destroy(buffer_entry *entry);

} // namespace vorn

#endif
