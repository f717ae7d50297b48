// A growable last-in-first-out stack of 32-bit values.
//
// The slot array only ever grows, one slot at a time for single pushes; popping
// keeps the slots so that later pushes reuse them without reallocating. Misuse
// (a null stack, popping or reading an empty one) and running out of memory are
// broken invariants and stop the program.
#ifndef VORN_VSTACK_H
#define VORN_VSTACK_H



#include <cstdint>

namespace vorn {

struct vstack {
    uint32_t pointer;  // values on the stack; also the slot the next push writes
    uint32_t *values;  // null until the first reservation
    uint32_t capacity; // slots allocated in values; never decreases
};

vstack *vstack_new();
void vstack_destroy(vstack *stack);
void vstack_push(vstack *stack, uint32_t value);
// Removes the top value without returning it.
void vstack_pop(vstack *stack);
uint32_t vstack_top(vstack *stack);
// 1 when the stack holds no value, otherwise 0.
int vstack_empty(vstack *stack);
uint32_t vstack_size(vstack *stack);
// Makes capacity at least size: from capacity + 1, doubled while below size.
void vstack_reserve(vstack *stack, uint32_t size);

} // namespace vorn

#endif
