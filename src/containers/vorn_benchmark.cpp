#include "containers/vorn_benchmark.h"

#include "common/vorn_assert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorn {

namespace {

// One registry for the whole process, never freed: a benchmark that ends the
// process from inside bm_start must not find it destroyed under it.
std::vector<bm_record> &registry()
{
    static auto *benchmarks = new std::vector<bm_record>;
    return *benchmarks;
}

struct rusage take_rusage()
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        std::perror("rusage failed");
        std::exit(-1);
    }
    return usage;
}

} // namespace

bm_record *find_benchmark(const char *name)
{
    for (bm_record &benchmark : registry())
        if (std::strcmp(benchmark.name, name) == 0) return &benchmark;
    return nullptr;
}

uint32_t global_benchmarks_length() { return static_cast<uint32_t>(registry().size()); }

void bm_register(const char *name, void (*func)(int), int iters)
{
    vorn_assert(!find_benchmark(name));
    registry().push_back(bm_record{name, func, iters, {}, {}});
}

void bm_start(const char *name)
{
    bm_record *benchmark = find_benchmark(name);
    vorn_assert(benchmark);
    benchmark->begin = take_rusage();
    // Copied out first: func may register benchmarks and move the registry.
    void (*func)(int) = benchmark->func;
    func(benchmark->iters);
}

void bm_end(const char *name)
{
    // The snapshot comes first so that the lookup is not timed.
    const struct rusage end = take_rusage();
    bm_record *benchmark = find_benchmark(name);
    vorn_assert(benchmark);
    benchmark->end = end;

    struct timeval user, system;
    timeval_subtract(&user, &benchmark->end.ru_utime, &benchmark->begin.ru_utime);
    timeval_subtract(&system, &benchmark->end.ru_stime, &benchmark->begin.ru_stime);
    std::printf("Benchmark: %s\n", benchmark->name);
    std::printf("User time used  : %ld.%06ld\n", static_cast<long>(user.tv_sec), static_cast<long>(user.tv_usec));
    std::printf("System time used: %ld.%06ld\n", static_cast<long>(system.tv_sec),
                static_cast<long>(system.tv_usec));
    std::printf("\n");
}

void run_benchmarks(int, char **)
{
    // By index: a benchmark may register more, which then also run.
    for (size_t i = 0; i < registry().size(); ++i) {
        const char *name = registry()[i].name;
        bm_start(name);
        bm_end(name);
    }
}

int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y)
{
    // Carry into y so that the microseconds of the difference land in [0, 1000000].
    if (x->tv_usec < y->tv_usec) {
        const long nsec = (y->tv_usec - x->tv_usec) / 1000000 + 1;
        y->tv_usec -= 1000000 * nsec;
        y->tv_sec += nsec;
    }
    if (x->tv_usec - y->tv_usec > 1000000) {
        const long nsec = (x->tv_usec - y->tv_usec) / 1000000;
        y->tv_usec += 1000000 * nsec;
        y->tv_sec -= nsec;
    }
    result->tv_sec = x->tv_sec - y->tv_sec;
    result->tv_usec = x->tv_usec - y->tv_usec;
    return x->tv_sec < y->tv_sec ? 1 : 0;
}

} // namespace vorn
