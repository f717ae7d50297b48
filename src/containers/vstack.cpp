#include "containers/vstack.h"

#include "common/vorn_assert.h"

#include <cstdlib>
#include <new>

namespace vorn {

vstack *vstack_new()
{
    auto *stack = new (std::nothrow) vstack{0, nullptr, 0};
    vorn_assert(stack);
    return stack;
}

void vstack_destroy(vstack *stack)
{
    vorn_assert(stack);
    std::free(stack->values);
    delete stack;
}

void vstack_push(vstack *stack, uint32_t value)
{
    vorn_assert(stack);
    vstack_reserve(stack, stack->pointer + 1);
    stack->values[stack->pointer] = value;
    ++stack->pointer;
}

void vstack_pop(vstack *stack)
{
    vorn_assert(stack);
    vorn_assert(stack->pointer > 0);
    --stack->pointer;
}

uint32_t vstack_top(vstack *stack)
{
    vorn_assert(stack);
    vorn_assert(stack->pointer > 0);
    return stack->values[stack->pointer - 1];
}

int vstack_empty(vstack *stack)
{
    vorn_assert(stack);
    return stack->pointer == 0 ? 1 : 0;
}

uint32_t vstack_size(vstack *stack) { return stack->pointer; }

void vstack_reserve(vstack *stack, uint32_t size)
{
    vorn_assert(stack);
    if (stack->capacity >= size) return;
    // Starting from capacity + 1 makes a single push grow by exactly one slot;
    // only a reservation further ahead doubles. The candidate is kept wide so
    // that doubling past 2^31 cannot wrap to zero and loop forever.
    uint64_t candidate = uint64_t{stack->capacity} + 1;
    while (candidate < size) candidate <<= 1;
    if (candidate > UINT32_MAX) candidate = size;
    // A failed resize stops the program, so the old array need not be kept.
    stack->values = static_cast<uint32_t *>(
        std::realloc(stack->values, static_cast<size_t>(candidate) * sizeof(uint32_t)));
    vorn_assert(stack->values);
    stack->capacity = static_cast<uint32_t>(candidate);
}

} // namespace vorn
