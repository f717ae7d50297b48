// Query speed and space of the compressed sequence and the compressed rank, next
// to a plain u32 array read of the same random indexes (the floor of the run).
//
// Sequence values are drawn like CHD_PH displacement indexes: mostly small, with
// a geometric tail. Rank values are a sorted sparse set, like the empty bins of a
// CHD table. Every benchmark iteration is one query; counters give space in bits
// per value: the structure's, and the ideal (body bits plus unary high parts).
#include "succinct/compressed_rank.h"
#include "succinct/compressed_seq.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace vorn;

namespace {

// Queries cycle through this many random indexes: more than any cache holds of
// the index array's neighbours, few enough to build quickly.
constexpr uint32_t query_count = 1u << 20;

struct seq_fixture {
    std::vector<uint32_t> values;
    std::vector<uint32_t> indexes;
    compressed_seq cs{};
    std::vector<char> packed;
    ~seq_fixture() { compressed_seq_destroy(&cs); }
};

struct rank_fixture {
    std::vector<uint32_t> values;
    std::vector<uint32_t> probes; // numbers to rank, in [0, max_value]
    std::vector<uint32_t> indexes; // positions into values, for the plain read
    compressed_rank cr{};
    std::vector<char> packed;
    ~rank_fixture() { compressed_rank_destroy(&cr); }
};

std::vector<uint32_t> random_indexes(uint32_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint32_t> indexes(query_count);
    for (auto &i : indexes) i = static_cast<uint32_t>(rng() % n);
    return indexes;
}

seq_fixture &sequence(uint32_t n)
{
    static std::map<uint32_t, std::unique_ptr<seq_fixture>> cache;
    auto &slot = cache[n];
    if (slot) return *slot;
    slot = std::make_unique<seq_fixture>();
    seq_fixture &f = *slot;
    std::mt19937_64 rng(n);
    std::geometric_distribution<uint32_t> displacement(0.3);
    f.values.resize(n);
    for (auto &v : f.values) v = displacement(rng);
    f.indexes = random_indexes(n, n + 1);
    compressed_seq_init(&f.cs);
    if (!compressed_seq_generate(&f.cs, f.values.data(), n)) std::abort();
    f.packed.resize(compressed_seq_packed_size(&f.cs));
    compressed_seq_pack(&f.cs, f.packed.data());
    return f;
}

rank_fixture &rank_set(uint32_t n)
{
    static std::map<uint32_t, std::unique_ptr<rank_fixture>> cache;
    auto &slot = cache[n];
    if (slot) return *slot;
    slot = std::make_unique<rank_fixture>();
    rank_fixture &f = *slot;
    std::mt19937_64 rng(n + 2);
    // About one number in a hundred is stored, as for the empty bins at load 0.99.
    f.values.resize(n);
    for (auto &v : f.values) v = static_cast<uint32_t>(rng() % (uint64_t{n} * 100));
    std::sort(f.values.begin(), f.values.end());
    f.probes.resize(query_count);
    for (auto &p : f.probes) p = static_cast<uint32_t>(rng() % (uint64_t{f.values.back()} + 1));
    f.indexes = random_indexes(n, n + 3);
    compressed_rank_init(&f.cr);
    if (!compressed_rank_generate(&f.cr, f.values.data(), n)) std::abort();
    f.packed.resize(compressed_rank_packed_size(&f.cr));
    compressed_rank_pack(&f.cr, f.packed.data());
    return f;
}

// Space of a sequence, in bits per value.
void report_space(benchmark::State &state, const compressed_seq &cs)
{
    const double n = cs.n;
    const double body = cs.total_bits / n;
    const double unary = (cs.n + (cs.total_bits >> cs.rem_width)) / n;
    const double vector_bits = select_length(&cs.high_select);
    const double index_bits = select_get_space_usage(&cs.high_select) - vector_bits;
    state.counters["bits/value"] = compressed_seq_get_space_usage(&cs) / n;
    state.counters["ideal bits/value"] = body + unary;
    state.counters["body bits/value"] = body;
    state.counters["low bits/value"] = cs.rem_width;
    state.counters["unary bits/value"] = unary;
    state.counters["select index % of vector"] = 100.0 * index_bits / vector_bits;
}

void report_space(benchmark::State &state, const compressed_rank &cr)
{
    const double n = cr.n;
    const double vector_bits = select_length(&cr.high_select);
    const double index_bits = select_get_space_usage(&cr.high_select) - vector_bits;
    state.counters["bits/value"] = compressed_rank_get_space_usage(&cr) / n;
    state.counters["ideal bits/value"] = cr.rem_width + vector_bits / n;
    state.counters["select index % of vector"] = 100.0 * index_bits / vector_bits;
}

void BM_PlainArrayRead(benchmark::State &state)
{
    const seq_fixture &f = sequence(static_cast<uint32_t>(state.range(0)));
    const uint32_t *values = f.values.data();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += values[f.indexes[i++ & (query_count - 1)]];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["bits/value"] = 32;
}

void BM_SeqQuery(benchmark::State &state)
{
    const seq_fixture &f = sequence(static_cast<uint32_t>(state.range(0)));
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += compressed_seq_query(&f.cs, f.indexes[i++ & (query_count - 1)]);
        benchmark::DoNotOptimize(sum);
    }
    report_space(state, f.cs);
}

void BM_SeqQueryPacked(benchmark::State &state)
{
    const seq_fixture &f = sequence(static_cast<uint32_t>(state.range(0)));
    const char *packed = f.packed.data();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += compressed_seq_query_packed(packed, f.indexes[i++ & (query_count - 1)]);
        benchmark::DoNotOptimize(sum);
    }
    report_space(state, f.cs);
}

// Latency: each index depends on the value read before it, so queries cannot
// overlap. The array reads of the independent loops above run many at a time.
void BM_PlainArrayReadChained(benchmark::State &state)
{
    const seq_fixture &f = sequence(static_cast<uint32_t>(state.range(0)));
    const uint32_t *values = f.values.data();
    uint32_t i = 0, v = 0;
    for (auto _ : state) {
        v = values[f.indexes[(i++ + (v & 1)) & (query_count - 1)]];
        benchmark::DoNotOptimize(v);
    }
}

void BM_SeqQueryChained(benchmark::State &state)
{
    const seq_fixture &f = sequence(static_cast<uint32_t>(state.range(0)));
    uint32_t i = 0, v = 0;
    for (auto _ : state) {
        v = compressed_seq_query(&f.cs, f.indexes[(i++ + (v & 1)) & (query_count - 1)]);
        benchmark::DoNotOptimize(v);
    }
}

// The floor for the rank queries: a read of the same-sized sorted array.
void BM_RankPlainArrayRead(benchmark::State &state)
{
    const rank_fixture &f = rank_set(static_cast<uint32_t>(state.range(0)));
    const uint32_t *values = f.values.data();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += values[f.indexes[i++ & (query_count - 1)]];
        benchmark::DoNotOptimize(sum);
    }
}

void BM_RankQuery(benchmark::State &state)
{
    const rank_fixture &f = rank_set(static_cast<uint32_t>(state.range(0)));
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += compressed_rank_query(&f.cr, f.probes[i++ & (query_count - 1)]);
        benchmark::DoNotOptimize(sum);
    }
    report_space(state, f.cr);
}

void BM_RankQueryPacked(benchmark::State &state)
{
    const rank_fixture &f = rank_set(static_cast<uint32_t>(state.range(0)));
    const char *packed = f.packed.data();
    uint32_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += compressed_rank_query_packed(packed, f.probes[i++ & (query_count - 1)]);
        benchmark::DoNotOptimize(sum);
    }
    report_space(state, f.cr);
}

} // namespace

BENCHMARK(BM_PlainArrayRead)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_SeqQuery)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_SeqQueryPacked)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_PlainArrayReadChained)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_SeqQueryChained)->Arg(1000000)->Arg(10000000);
BENCHMARK(BM_RankPlainArrayRead)->Arg(1000000);
BENCHMARK(BM_RankQuery)->Arg(1000000);
BENCHMARK(BM_RankQueryPacked)->Arg(1000000);

BENCHMARK_MAIN();
