// Several key-record files read at once, each through its own buffer_entry, with
// one memory budget shared by all: the budget is split evenly at the start, and
// the capacity of an entry whose file is exhausted goes to the next entry read.
#ifndef VORN_BUFFER_MANAGER_H
#define VORN_BUFFER_MANAGER_H

#include "containers/buffer_entry.h"


#include <cstdint>
#include <vector>

namespace vorn {

struct buffer_manager {
    uint32_t memory_budget;               // total buffer memory in bytes
    std::vector<buffer_entry *> entries;  // owned, one reader per file
    uint32_t nentries;
    std::vector<uint32_t> free_capacities; // capacities given back by exhausted entries
    int32_t free_top = -1;                 // top of free_capacities; -1 when empty
    // Entries that gave their capacity back. Each may do so only once, or a
    // caller reading past the end would overflow free_capacities.
    std::vector<bool> exhausted;

    buffer_manager(uint32_t budget, uint32_t k)
        : memory_budget(budget), entries(k, nullptr), nentries(k), free_capacities(k, 0), exhausted(k, false)
    {
    }
    ~buffer_manager();
    buffer_manager(const buffer_manager &) = delete;
    buffer_manager &operator=(const buffer_manager &) = delete;
};

// A manager of nentries unopened entries of memory_budget / nentries + 1 bytes
// each; null when nentries is 0 or memory cannot be obtained.
buffer_manager *buffer_manager_new(uint32_t memory_budget, uint32_t nentries);
void buffer_manager_open(buffer_manager *manager, uint32_t index, const char *path);
// Entry index reads the stream from its start and owns it (see buffer_entry_open).
void buffer_manager_open(buffer_manager *manager, uint32_t index, FILE *file);
// The next key block of entry index (see buffer_entry_read_key), or null.
char *buffer_manager_read_key(buffer_manager *manager, uint32_t index, uint32_t *keylen);
// Destroys every entry, then the manager; null is allowed.
void buffer_manager_destroy(buffer_manager *manager);

} // namespace vorn

#endif
