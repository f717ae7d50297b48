// Helpers shared by the fuzz targets: streams over the fuzzer's bytes, scratch
// files, and checks that stop the run with a message libFuzzer reports.
#ifndef VORN_FUZZ_SUPPORT_H
#define VORN_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A broken invariant is a finding: print what broke and abort, which libFuzzer
// records as a crash together with the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzz {

// A read-only stream over size bytes at data, as a loader sees a file. An
// empty input gets an empty stream of its own: fmemopen refuses a size of 0.
inline FILE *memory_stream(const uint8_t *data, size_t size)
{
    FILE *stream = size ? fmemopen(const_cast<uint8_t *>(data), size, "rb") : std::fopen("/dev/null", "rb");
    FUZZ_CHECK(stream != nullptr);
    return stream;
}

// Everything written to a stream by write, as bytes.
template <class Writer>
std::string written_bytes(Writer write)
{
    char *buffer = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&buffer, &length);
    FUZZ_CHECK(stream != nullptr);
    write(stream);
    std::fclose(stream);
    std::string bytes(buffer, length);
    std::free(buffer);
    return bytes;
}

// A directory for the files a target hands to code that opens paths, made once
// per process and removed at exit. Memory-backed when the system offers it.
class scratch_dir {
public:
    static const scratch_dir &get()
    {
        static scratch_dir dir;
        return dir;
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }

private:
    scratch_dir()
    {
        std::string pattern = std::string(access_dir("/dev/shm") ? "/dev/shm" : "/tmp") + "/vorn-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        dir_ = pattern;
    }
    ~scratch_dir()
    {
        // Only the files this process wrote: a handful of fixed names.
        for (const char *name : {"e0", "e1", "e2", "e3", "entry"}) std::remove(path(name).c_str());
        std::remove(dir_.c_str());
    }
    static bool access_dir(const char *dir)
    {
        FILE *probe = std::fopen(dir, "r");
        if (!probe) return false;
        std::fclose(probe);
        return true;
    }
    std::string dir_;
};

inline void write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(out != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, out) == size);
    FUZZ_CHECK(std::fclose(out) == 0);
}

// Keys to evaluate on a function that loaded: a few fixed ones (empty, short,
// long, high bytes, embedded NUL) and slices of the input, so that mutations
// also move the keys around.
inline std::vector<std::string> probe_keys(const uint8_t *data, size_t size)
{
    std::vector<std::string> keys = {"", "a", "apple", std::string("a\0b", 3), std::string(300, '\xff'),
                                     "the quick brown fox jumps over the lazy dog"};
    for (size_t start = 0, len = 1; start < size && keys.size() < 24; start += len, len = len * 2 + 1)
        keys.emplace_back(reinterpret_cast<const char *>(data) + start, std::min(len, size - start));
    return keys;
}

} // namespace fuzz

#endif
