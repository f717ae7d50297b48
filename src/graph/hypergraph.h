// A random hypergraph whose edges have Arity vertices each (3 for the 3-graph of
// the BDZ family, 2 for the plain graph of CHM), built edge by edge and peeled.
//
// Peeling removes, again and again, an edge that has a vertex of degree 1 (a vertex
// no other edge touches); it empties the graph exactly when the graph has no
// 2-core, and the removal order is the order in which values can be assigned
// backwards. The seed pass queues, in edge order, every edge that has a leaf
// vertex, and removal is first in, first out; a vertex that a removal leaves with
// one edge queues that edge. Every build of a function depends on that order, so
// it must not change.
//
// A vertex keeps no list of its edges, only its degree and the XOR of the numbers
// of the edges on it: once its degree is 1 that XOR is its one edge. Removing an
// edge touches two small counters per vertex instead of walking lists of 24-byte
// records scattered over the whole graph.
#ifndef VORN_HYPERGRAPH_H
#define VORN_HYPERGRAPH_H

#include "common/bits.h"
#include "common/vorn_assert.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vorn {

// Degree is the width of the degree counters: a narrow one saves memory, and a
// counter that wraps is reported by add_edge, so that a vertex of 256 edges never
// passes for a leaf.
template <unsigned Arity, class Degree>
class peelable_hypergraph {
public:
    struct edge {
        uint32_t vertices[Arity];
    };

    // Room for max_edges edges on vertex_count vertices, with no edges yet.
    // Throws std::bad_alloc when memory runs out.
    peelable_hypergraph(uint32_t max_edges, uint32_t vertex_count)
        : edges_(new edge[max_edges ? max_edges : 1]), incident_(new uint32_t[vertex_count ? vertex_count : 1]),
          degree_(new Degree[vertex_count ? vertex_count : 1]), vertex_count_(vertex_count)
    {
        clear();
    }

    void clear()
    {
        std::memset(incident_.get(), 0, sizeof(uint32_t) * vertex_count_);
        std::memset(degree_.get(), 0, sizeof(Degree) * vertex_count_);
        edge_count_ = 0;
    }

    // Adds an edge to each of its vertices. False when a degree counter wrapped
    // around: the graph cannot be peeled with counters this narrow.
    bool add_edge(const uint32_t (&vertices)[Arity])
    {
        const uint32_t e = edge_count_++;
        edge &added = edges_[e];
        bool wrapped = false;
        for (unsigned i = 0; i < Arity; ++i) {
            const uint32_t v = vertices[i];
            added.vertices[i] = v;
            incident_[v] ^= e;
            wrapped |= ++degree_[v] == 0;
        }
        return !wrapped;
    }

    // Peels the graph, writing the removed edges into queue (room for every edge)
    // in removal order. Returns the number removed: every edge when the graph has
    // no 2-core.
    uint32_t peel(uint32_t *queue)
    {
        std::vector<uint8_t> queued(edge_count_ / 8 + 1, 0);
        uint32_t head = 0, tail = 0;
        const auto enqueue = [&](uint32_t e) {
            if (get_bit(queued.data(), e)) return;
            queue[head++] = e;
            set_bit(queued.data(), e);
        };
        for (uint32_t e = 0; e < edge_count_; ++e)
            if (has_leaf(e)) enqueue(e);
        while (tail != head) {
            const uint32_t e = queue[tail++];
            remove_edge(e);
            for (unsigned i = 0; i < Arity; ++i) {
                const uint32_t v = edges_[e].vertices[i];
                if (degree_[v] == 1) enqueue(incident_[v]);
            }
        }
        return head;
    }

    // The vertex counters are needed only to peel; the edges stay for the assignment.
    void release_lists()
    {
        incident_.reset();
        degree_.reset();
    }

    uint32_t edge_count() const { return edge_count_; }
    uint32_t vertex_count() const { return vertex_count_; }
    const edge &edge_at(uint32_t e) const { return edges_[e]; }
    Degree degree(uint32_t v) const { return degree_[v]; }
    // The XOR of the edges on v: its one edge when its degree is 1, 0 when it has none.
    uint32_t incident(uint32_t v) const { return incident_[v]; }

private:
    bool has_leaf(uint32_t e) const
    {
        for (unsigned i = 0; i < Arity; ++i)
            if (degree_[edges_[e].vertices[i]] == 1) return true;
        return false;
    }

    void remove_edge(uint32_t e)
    {
        for (unsigned i = 0; i < Arity; ++i) {
            const uint32_t v = edges_[e].vertices[i];
            // Each edge is queued, and so removed, once, while it is on its vertices.
            vorn_assert(degree_[v] != 0);
            incident_[v] ^= e;
            --degree_[v];
        }
    }

    std::unique_ptr<edge[]> edges_;
    std::unique_ptr<uint32_t[]> incident_;
    std::unique_ptr<Degree[]> degree_;
    uint32_t vertex_count_;
    uint32_t edge_count_ = 0;
};

// The two shapes the library builds: the 3-graph of the BDZ family, whose byte
// degrees keep a build small, and the graph of CHM.
using hypergraph3 = peelable_hypergraph<3, uint8_t>;
using hypergraph2 = peelable_hypergraph<2, uint32_t>;
extern template class peelable_hypergraph<3, uint8_t>;
extern template class peelable_hypergraph<2, uint32_t>;

} // namespace vorn

#endif
