// The graph and vertex queue that the graph-based algorithms build on.
#include "graph/graph.h"
#include "graph/vqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace vorn;

namespace {

using graph_ptr = std::unique_ptr<graph, decltype(&graph_destroy)>;
using edge_list = std::vector<std::pair<uint32_t, uint32_t>>;

// The graph is sized for exactly as many edges as the list holds, and edges are added in list
// order, so edge number e is edges[e]. If graph_new fails, the null pointer is returned as is, and
// callers stop on it with ASSERT_TRUE.
graph_ptr make_graph(uint32_t nnodes, const edge_list &edges)
{
    graph_ptr g(graph_new(nnodes, static_cast<uint32_t>(edges.size())), &graph_destroy);
    if (!g) return g;
    for (auto [a, b] : edges) graph_add_edge(g.get(), a, b);
    return g;
}

// Drains the iterator until graph_no_neighbor, then sorts the result so comparisons don't depend
// on the order the graph yields. Duplicates are kept, so a vertex listed twice means two edges to
// it.
std::vector<uint32_t> neighbors(const graph *g, uint32_t v)
{
    std::vector<uint32_t> out;
    graph_iterator it = graph_neighbors_it(g, v);
    for (uint32_t w; (w = graph_next_neighbor(g, &it)) != graph_no_neighbor;) out.push_back(w);
    std::sort(out.begin(), out.end());
    return out;
}

// Scans vertices from 0 upward, so the list is ascending, the same order reference_core returns,
// and the two can be compared directly.
std::vector<uint32_t> critical_vertices(const graph *g)
{
    std::vector<uint32_t> out;
    for (uint32_t v = 0; v < graph_nnodes(g); ++v)
        if (graph_node_is_critical(g, v)) out.push_back(v);
    return out;
}

// The 2-core the slow way: drop edges at a vertex of degree 1 until none is left;
// the vertices that still have edges are the core.
std::vector<uint32_t> reference_core(uint32_t nnodes, edge_list edges)
{
    // Each pass recounts degrees from the edges left and removes every edge with an end of degree
    // 1, until a pass removes nothing. For the path 0-1-2-3, pass one sees degrees 1,2,2,1 and
    // drops 0-1 and 2-3. Pass two sees 1-2 with degrees 1,1 and drops it. Pass three changes
    // nothing, so the core is empty.
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<uint32_t> degree(nnodes, 0);
        for (auto [a, b] : edges) ++degree[a], ++degree[b];
        auto leaf = [&](const std::pair<uint32_t, uint32_t> &e) { return degree[e.first] == 1 || degree[e.second] == 1; };
        const size_t before = edges.size();
        edges.erase(std::remove_if(edges.begin(), edges.end(), leaf), edges.end());
        changed = edges.size() != before;
    }
    // A vertex is in the core only if it touches an edge that survived peeling; isolated and
    // peeled vertices stay out.
    std::vector<bool> in_core(nnodes, false);
    for (auto [a, b] : edges) in_core[a] = in_core[b] = true;
    std::vector<uint32_t> out;
    for (uint32_t v = 0; v < nnodes; ++v)
        if (in_core[v]) out.push_back(v);
    return out;
}

TEST(Graph, EdgesKeepTheirNumbersAndEndOrder)
{
    // graph_vertex_id(g, e, i) gives end i of edge e as it was added: edge 0 is {3,1}, so end 0 is
    // 3 and end 1 is 1. graph_contains_edge ignores direction, as the 1,3 and 4,0 checks show.
    graph_ptr g = make_graph(5, {{3, 1}, {0, 4}, {1, 2}});
    ASSERT_TRUE(g);
    EXPECT_EQ(graph_nnodes(g.get()), 5u);
    EXPECT_EQ(graph_nedges(g.get()), 3u);
    EXPECT_EQ(graph_vertex_id(g.get(), 0, 0), 3u);
    EXPECT_EQ(graph_vertex_id(g.get(), 0, 1), 1u);
    EXPECT_EQ(graph_vertex_id(g.get(), 1, 0), 0u);
    EXPECT_EQ(graph_vertex_id(g.get(), 2, 1), 2u);

    EXPECT_TRUE(graph_contains_edge(g.get(), 3, 1));
    EXPECT_TRUE(graph_contains_edge(g.get(), 1, 3));
    EXPECT_TRUE(graph_contains_edge(g.get(), 4, 0));
    EXPECT_FALSE(graph_contains_edge(g.get(), 3, 2));
    EXPECT_FALSE(graph_contains_edge(g.get(), 2, 2));

    EXPECT_EQ(neighbors(g.get(), 1), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(neighbors(g.get(), 4), (std::vector<uint32_t>{0}));
    // An iterator that is done stays done.
    graph_iterator it = graph_neighbors_it(g.get(), 4);
    // Vertex 4's only edge is edge 1, {0,4}, so the iterator yields 0 once and then
    // graph_no_neighbor.
    EXPECT_EQ(graph_next_neighbor(g.get(), &it), 0u);
    EXPECT_EQ(graph_next_neighbor(g.get(), &it), graph_no_neighbor);
    EXPECT_EQ(graph_next_neighbor(g.get(), &it), graph_no_neighbor);
}

TEST(Graph, ClearingEdgesKeepsVerticesAndDropsMarks)
{
    graph_ptr g = make_graph(4, {{0, 1}, {1, 2}, {2, 0}});
    ASSERT_TRUE(g);
    // The triangle makes 0, 1 and 2 critical, while vertex 3 has no edges, so clearing has marks
    // and a count to reset.
    graph_obtain_critical_nodes(g.get());
    EXPECT_EQ(graph_ncritical_nodes(g.get()), 3u);

    graph_clear_edges(g.get());
    EXPECT_EQ(graph_nedges(g.get()), 0u);
    EXPECT_EQ(graph_ncritical_nodes(g.get()), 0u);
    EXPECT_TRUE(critical_vertices(g.get()).empty());
    for (uint32_t v = 0; v < 4; ++v) EXPECT_TRUE(neighbors(g.get(), v).empty());
    EXPECT_FALSE(graph_contains_edge(g.get(), 0, 1));

    // The full room for edges is there again, numbered from 0.
    graph_add_edge(g.get(), 3, 2);
    // The graph was created for three edges, so three more fit after clearing. Edge 0 is now
    // {3,2}, and vertex 3 has gained three neighbours.
    graph_add_edge(g.get(), 0, 3);
    graph_add_edge(g.get(), 1, 3);
    EXPECT_EQ(graph_vertex_id(g.get(), 0, 0), 3u);
    EXPECT_EQ(neighbors(g.get(), 3), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(Graph, CriticalVerticesAreTheTwoCore)
{
    struct Case {
        const char *name;
        uint32_t nnodes;
        edge_list edges;
        std::vector<uint32_t> critical;
    };
    const Case cases[] = {
        {"no edges", 3, {}, {}},
        {"path", 4, {{0, 1}, {1, 2}, {2, 3}}, {}},
        {"star", 5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {}},
        {"triangle", 3, {{0, 1}, {1, 2}, {2, 0}}, {0, 1, 2}},
        {"triangle with a tail", 6, {{3, 4}, {0, 1}, {4, 5}, {1, 2}, {2, 0}, {2, 3}}, {0, 1, 2}},
        // Vertices on the path between two cycles are critical too.
        {"two triangles joined by a path", 8,
         {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 5}},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"square and an isolated vertex", 5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {0, 1, 2, 3}},
        {"two parallel edges", 3, {{0, 1}, {1, 0}, {1, 2}}, {0, 1}},
        {"self loop", 3, {{1, 1}, {1, 2}}, {1}},
    };
    // Each case checks that the marked vertices and graph_ncritical_nodes agree, so the count
    // can't drift from the marks.
    for (const auto &c : cases) {
        graph_ptr g = make_graph(c.nnodes, c.edges);
        ASSERT_TRUE(g) << c.name;
        graph_obtain_critical_nodes(g.get());
        EXPECT_EQ(critical_vertices(g.get()), c.critical) << c.name;
        EXPECT_EQ(graph_ncritical_nodes(g.get()), c.critical.size()) << c.name;
    }
}

TEST(Graph, CriticalVerticesMatchAReferenceOnRandomGraphs)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        // Sizes of 1 to 40 vertices with up to about 1.5 edges per vertex give forests as well as
        // graphs with cycles. With one vertex, every drawn edge is a self loop and is skipped, so
        // the graph is empty.
        const uint32_t nnodes = 1 + rng() % 40;
        const uint32_t nedges = rng() % (nnodes + nnodes / 2 + 1);
        edge_list edges;
        for (uint32_t e = 0; e < nedges; ++e) {
            uint32_t a = rng() % nnodes, b = rng() % nnodes;
            if (a == b) continue; // the reference peels edges, which a self loop is not
            edges.emplace_back(a, b);
        }
        graph_ptr g = make_graph(nnodes, edges);
        ASSERT_TRUE(g);
        graph_obtain_critical_nodes(g.get());
        const auto expected = reference_core(nnodes, edges);
        ASSERT_EQ(critical_vertices(g.get()), expected) << "round " << round;
        ASSERT_EQ(graph_ncritical_nodes(g.get()), expected.size());

        // Every neighbour comes once per incident edge.
        for (uint32_t v = 0; v < nnodes; ++v) {
            // One entry is pushed per edge end, so parallel edges give repeated neighbours, which
            // neighbors() keeps too.
            std::vector<uint32_t> expected_neighbors;
            for (auto [a, b] : edges) {
                if (a == v) expected_neighbors.push_back(b);
                if (b == v) expected_neighbors.push_back(a);
            }
            std::sort(expected_neighbors.begin(), expected_neighbors.end());
            ASSERT_EQ(neighbors(g.get(), v), expected_neighbors);
        }
    }
}

TEST(VertexQueue, FirstInFirstOutAcrossTheRingsEnd)
{
    std::unique_ptr<vqueue, decltype(&vqueue_destroy)> q(vqueue_new(3), &vqueue_destroy);
    ASSERT_TRUE(q);
    EXPECT_TRUE(vqueue_is_empty(q.get()));
    // Filling to capacity and draining, several times, walks the ring round.
    uint32_t next_in = 0, next_out = 0;
    // Each round fills the capacity-3 queue, takes one out and puts one in, so the write position
    // wraps past the ring's end before draining. Over 5 rounds, 20 values go in and come out in
    // order.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 3; ++i) vqueue_insert(q.get(), next_in++);
        EXPECT_FALSE(vqueue_is_empty(q.get()));
        EXPECT_EQ(vqueue_remove(q.get()), next_out++);
        vqueue_insert(q.get(), next_in++);
        while (!vqueue_is_empty(q.get())) EXPECT_EQ(vqueue_remove(q.get()), next_out++);
    }
    EXPECT_EQ(next_in, next_out);

    // A queue of capacity 0 can still be created and reports empty; nothing is ever inserted into
    // it.
    std::unique_ptr<vqueue, decltype(&vqueue_destroy)> empty(vqueue_new(0), &vqueue_destroy);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(vqueue_is_empty(empty.get()));
}

} // namespace
