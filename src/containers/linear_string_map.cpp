#include "containers/linear_string_map.h"

#include "common/vorn_assert.h"

#include <cstring>
#include <new>

namespace vorn {

namespace {

constexpr const char *sentinel_key = "dummy node";

lsmap *new_sentinel() { return new (std::nothrow) lsmap{sentinel_key, nullptr, nullptr}; }

} // namespace

lsmap *lsmap_new() { return new_sentinel(); }

void lsmap_append(lsmap *map, const char *key, void *value)
{
    while (map->next) map = map->next;
    // The append cannot report failure, and an entry silently dropped would be
    // worse than stopping.
    lsmap *sentinel = new_sentinel();
    vorn_assert(sentinel);
    map->key = key;
    map->value = value;
    map->next = sentinel;
}

void *lsmap_search(lsmap *map, const char *key)
{
    for (; map->next; map = map->next)
        if (std::strcmp(map->key, key) == 0) return map->value;
    return nullptr;
}

uint32_t lsmap_size(lsmap *map)
{
    uint32_t size = 0;
    for (; map->next; map = map->next) ++size;
    return size;
}

void lsmap_foreach_key(lsmap *map, void (*f)(void *))
{
    // Keys are held as const because the sentinel's is a literal; entry keys are
    // the caller's own objects, handed back as they were given.
    for (; map->next; map = map->next) f(const_cast<char *>(map->key));
}

void lsmap_foreach_value(lsmap *map, void (*f)(void *))
{
    for (; map->next; map = map->next) f(map->value);
}

void lsmap_destroy(lsmap *map)
{
    while (map) {
        lsmap *next = map->next;
        delete map;
        map = next;
    }
}

} // namespace vorn
