// Helpers shared by the test programs: temporary files, key sets, running the
// real command-line programs.
#ifndef VORN_TEST_SUPPORT_H
#define VORN_TEST_SUPPORT_H

#include "vorn.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with its files.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

void write_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
std::vector<std::string> read_lines(const std::string &path);
void write_lines(const std::string &path, const std::vector<std::string> &lines);

// n distinct random keys of 8 to 20 printable bytes, the same for the same seed.
std::vector<std::string> random_keys(uint32_t n, uint32_t seed);

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs a program with arguments (no shell) and collects its output and exit status;
// in working directory workdir when one is given.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &workdir = "");

// Every algorithm the front door offers, as the library lists them, with the
// most keys a test gives it: BMZ8's vertices fit a byte, so its default graph
// holds fewer keys than the most it takes.
struct algorithm_row {
    VORN_ALGO algo;
    uint32_t max_keys;
};
std::vector<algorithm_row> algorithms_offered();
inline const std::vector<algorithm_row> every_algorithm = algorithms_offered();

// Builds a function over keys through the front door; null if the build failed.
vorn_mphf *build_function(const std::vector<std::string> &keys, VORN_ALGO algo, double c = 0.0,
                          uint32_t verbosity = 0);

// The index of a key of any bytes in a function.
uint32_t search(const vorn_mphf *mphf, const std::string &key);

// A build through the front door with verbosity on, and what it said on standard
// error; mphf is null if the build failed.
struct loud_build {
    vorn_mphf *mphf;
    std::string err;
};
loud_build build_loud(const std::vector<std::string> &keys, VORN_ALGO algo, double c = 0.0);

// What a build with verbosity says on standard error, for a key source that
// claims key_count keys but holds none: for requests refused before any key is
// read. c = 0 takes the algorithm's default.
std::string refusal_for_claimed_keys(VORN_ALGO algo, uint32_t key_count, double c = 0.0);

// How often line occurs in text.
size_t count_of(const std::string &text, const std::string &line);

// Bytes of a function as vorn_dump writes them.
std::string dump_to_string(vorn_mphf *mphf);
// vorn_load over the given bytes.
vorn_mphf *load_from_string(const std::string &bytes);

// Every cut of a stored function, from no bytes to one byte short, loads as null.
void expect_every_cut_refused(const std::string &stored);
// A u32 field of a stored function set to a value that its loader must refuse.
struct word_flip {
    const char *name;
    size_t at;
    uint32_t value;
};
void expect_flips_refused(const std::string &stored, const std::vector<word_flip> &flips);

// Bytes of a structure's dump, made by dump(x, &buffer, &length) into a malloc'd buffer.
template <class T> std::string dump_bytes(void (*dump)(const T *, char **, uint32_t *), const T *x)
{
    char *buffer = nullptr;
    uint32_t length = 0;
    dump(x, &buffer, &length);
    std::string bytes(buffer, length);
    std::free(buffer);
    return bytes;
}

// An exact-size heap copy of the first len bytes, so that the sanitizers see any
// read past its end.
std::unique_ptr<char[]> exact_copy(const std::string &bytes, size_t len);

// The u32 at a byte offset, read and written in host byte order.
uint32_t word_at(const std::string &bytes, size_t offset);
void put_word(std::string &bytes, size_t offset, uint32_t value);

#endif
