// A first-in-first-out queue of vertex numbers with a capacity fixed at creation,
// for breadth-first walks over a graph.
#ifndef VORN_VQUEUE_H
#define VORN_VQUEUE_H

#include <cstdint>

namespace vorn {

struct vqueue;

// An empty queue that holds up to capacity entries at once; null when memory
// cannot be obtained.
vqueue *vqueue_new(uint32_t capacity);
void vqueue_destroy(vqueue *q);

// Appends v at the tail; the queue must not be full.
void vqueue_insert(vqueue *q, uint32_t v);
// Removes and returns the oldest entry; the queue must not be empty.
uint32_t vqueue_remove(vqueue *q);
bool vqueue_is_empty(const vqueue *q);

} // namespace vorn

#endif
