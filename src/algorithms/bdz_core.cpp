#include "algorithms/bdz_core.h"

#include "common/bits.h"

#include <algorithm>

namespace vorn {

bool bdz_mapping(const build_context &context, const hash_state *state, uint32_t m, uint32_t r, hypergraph3 &graph,
                 uint32_t *queue)
{
    return bdz_map_and_peel(hash_view_of(state), m, r, graph, queue,
                            [&](auto visit) { context.for_each_key(m, visit); });
}

void bdz_assign_values(const hypergraph3 &graph, const uint32_t *queue, uint8_t *g)
{
    std::vector<uint8_t> visited(graph.vertex_count() / 8 + 1, 0);
    uint8_t *seen = visited.data();
    // Reverse peeling order: each edge still has an unvisited vertex when its turn
    // comes, and leaves all three visited, so no later edge changes its sum. The
    // operands stay between 0 and 8.
    for (uint32_t k = graph.edge_count(); k-- > 0;) {
        const uint32_t *u = graph.edge_at(queue[k]).vertices;
        if (!get_bit(seen, u[0])) {
            if (!get_bit(seen, u[1])) set_bit(seen, u[1]);
            if (!get_bit(seen, u[2])) set_bit(seen, u[2]);
            set_2bit(g, u[0], static_cast<uint8_t>((6 - (get_2bit(g, u[1]) + get_2bit(g, u[2]))) % 3));
            set_bit(seen, u[0]);
        } else if (!get_bit(seen, u[1])) {
            if (!get_bit(seen, u[2])) set_bit(seen, u[2]);
            set_2bit(g, u[1], static_cast<uint8_t>((7 - (get_2bit(g, u[0]) + get_2bit(g, u[2]))) % 3));
            set_bit(seen, u[1]);
        } else {
            set_2bit(g, u[2], static_cast<uint8_t>((8 - (get_2bit(g, u[0]) + get_2bit(g, u[1]))) % 3));
            set_bit(seen, u[2]);
        }
    }
}

std::vector<uint32_t> bdz_rank_table(const uint8_t *g, uint32_t n, uint32_t b)
{
    const uint64_t sample = uint64_t{1} << b;
    const auto size = static_cast<uint32_t>((n + sample - 1) >> b);
    std::vector<uint32_t> table(size);
    uint32_t count = 0;
    for (uint32_t k = 0; k < size; ++k) {
        table[k] = count;
        const uint64_t from = k * sample, to = std::min<uint64_t>(from + sample, n);
        // Padding fields after the last vertex hold 3 and count nothing.
        count += bdz_chosen_between(g, static_cast<uint32_t>(from >> 2),
                                    static_cast<uint32_t>(((to + 3) >> 2) << 2));
    }
    return table;
}

} // namespace vorn
