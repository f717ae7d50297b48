#include "graph/vqueue.h"

#include "common/vorn_assert.h"

#include <memory>
#include <new>
#include <vector>

namespace vorn {

// A ring of capacity + 1 cells: one cell always stays free, so that head == tail
// means empty and a full ring is still told apart from it.
struct vqueue {
    std::vector<uint32_t> cells;
    uint32_t head = 0; // next entry to remove
    uint32_t tail = 0; // next cell to fill
};

namespace {

uint32_t advance(const vqueue *q, uint32_t i) { return i + 1 == q->cells.size() ? 0 : i + 1; }

} // namespace

vqueue *vqueue_new(uint32_t capacity)
{
    // Cell indexes are 32-bit and the ring needs one cell more than it holds.
    if (capacity == UINT32_MAX) return nullptr;
    try {
        auto q = std::make_unique<vqueue>();
        q->cells.assign(size_t{capacity} + 1, 0);
        return q.release();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void vqueue_destroy(vqueue *q) { delete q; }

void vqueue_insert(vqueue *q, uint32_t v)
{
    const uint32_t tail = advance(q, q->tail);
    vorn_assert(tail != q->head);
    q->cells[q->tail] = v;
    q->tail = tail;
}

uint32_t vqueue_remove(vqueue *q)
{
    vorn_assert(!vqueue_is_empty(q));
    const uint32_t v = q->cells[q->head];
    q->head = advance(q, q->head);
    return v;
}

bool vqueue_is_empty(const vqueue *q) { return q->head == q->tail; }

} // namespace vorn
