// A registry of named benchmark functions, run one after another in registration
// order, each timed by the user and system CPU time the process spent in it.
#ifndef VORN_BENCHMARK_H
#define VORN_BENCHMARK_H


#include <cstdint>
#include <sys/resource.h>
#include <sys/time.h>

namespace vorn {

struct bm_record {
    const char *name;       // borrowed: must outlive the registry
    void (*func)(int iters);
    int iters;              // handed to func
    struct rusage begin;    // taken just before func runs
    struct rusage end;      // taken just after it returns
};

// Adds a benchmark at the end of the registry; a name may be registered once.
void bm_register(const char *name, void (*func)(int), int iters);
// Runs every benchmark in registration order; the arguments are not used.
void run_benchmarks(int argc, char **argv);
// Takes the begin snapshot of a registered benchmark and runs it.
void bm_start(const char *name);
// Takes the end snapshot and prints the benchmark's four lines on standard output.
void bm_end(const char *name);
// The registered benchmark of that name, or null. Valid until the next registration.
bm_record *find_benchmark(const char *name);
uint32_t global_benchmarks_length();
// result = x - y; returns 1 if the difference is negative, else 0. Normalises y
// in place.
int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y);

} // namespace vorn

#endif
