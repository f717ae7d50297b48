#include "containers/buffer_manager.h"

#include "common/vorn_assert.h"

#include <memory>
#include <new>

namespace vorn {

buffer_manager::~buffer_manager()
{
    for (buffer_entry *entry : entries) buffer_entry_destroy(entry);
}

buffer_manager *buffer_manager_new(uint32_t memory_budget, uint32_t nentries)
{
    if (nentries == 0) return nullptr;
    std::unique_ptr<buffer_manager> manager;
    try {
        manager = std::make_unique<buffer_manager>(memory_budget, nentries);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    // Wide, then clamped: a budget of 2^32 - 1 bytes over one entry would wrap to a
    // capacity of 0 in 32 bits, and every read would then look like the end of file.
    const uint64_t share = uint64_t{memory_budget} / nentries + 1;
    const uint32_t capacity = share > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(share);
    for (buffer_entry *&entry : manager->entries) {
        entry = buffer_entry_new(capacity);
        if (!entry) return nullptr;
    }
    return manager.release();
}

void buffer_manager_open(buffer_manager *manager, uint32_t index, const char *path)
{
    vorn_assert(index < manager->nentries);
    buffer_entry_open(manager->entries[index], path);
}

void buffer_manager_open(buffer_manager *manager, uint32_t index, FILE *file)
{
    vorn_assert(index < manager->nentries);
    buffer_entry_open(manager->entries[index], file);
}

char *buffer_manager_read_key(buffer_manager *manager, uint32_t index, uint32_t *keylen)
{
    vorn_assert(index < manager->nentries);
    if (manager->exhausted[index]) return nullptr;
    buffer_entry *entry = manager->entries[index];
    if (manager->free_top >= 0) {
        // Takes effect at the entry's next load. Saturating: the capacities
        // together may exceed 32 bits when the budget is near its limit.
        const uint32_t freed = manager->free_capacities[manager->free_top--];
        const uint32_t capacity = buffer_entry_get_capacity(entry);
        buffer_entry_set_capacity(entry, capacity > UINT32_MAX - freed ? UINT32_MAX : capacity + freed);
    }
    char *key = buffer_entry_read_key(entry, keylen);
    if (!key) {
        manager->exhausted[index] = true;
        manager->free_capacities[++manager->free_top] = buffer_entry_get_capacity(entry);
    }
    return key;
}

void buffer_manager_destroy(buffer_manager *manager) { delete manager; }

} // namespace vorn
