// A minimal map from NUL-terminated strings to opaque pointers: a singly linked
// list searched from the front, for programs that keep a handful of named
// objects. The map borrows its keys and values; it never copies or frees them.
#ifndef VORN_LINEAR_STRING_MAP_H
#define VORN_LINEAR_STRING_MAP_H


#include <cstdint>

namespace vorn {

// One node of the list. The list always ends in a sentinel node (next null, key
// "dummy node"); every node before it is an entry, in insertion order. A map is
// a pointer to its first node, and stays valid across appends because the old
// sentinel becomes the new entry.
struct lsmap {
    const char *key;
    void *value;
    lsmap *next;
};

// A new empty map (a lone sentinel); null if memory cannot be obtained.
lsmap *lsmap_new();
// Appends an entry; duplicate keys are allowed.
void lsmap_append(lsmap *map, const char *key, void *value);
// The value of the first entry whose key has the same content, or null. A stored
// null value looks the same as an absent key.
void *lsmap_search(lsmap *map, const char *key);
uint32_t lsmap_size(lsmap *map);
// Calls f on every entry's key (or value) in insertion order, e.g. to release them.
void lsmap_foreach_key(lsmap *map, void (*f)(void *));
void lsmap_foreach_value(lsmap *map, void (*f)(void *));
// Frees every node; keys and values stay the caller's.
void lsmap_destroy(lsmap *map);

} // namespace vorn

#endif
