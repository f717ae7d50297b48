// What hashgen and packcheck share as programs: opening the key file (or standard
// input, "-") as a key source, and naming a key that the file holds twice.
#pragma once

#include "vorn.h"

#include "common/key_walk.h"
#include "common/printable_key.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vorn_tools {

// An unsigned decimal of 32 bits: digits only, no sign, no wrap.
inline bool parse_u32(const char *text, uint32_t *value)
{
    if (*text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || parsed > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

inline constexpr uint32_t all_keys = UINT32_MAX;

inline bool is_standard_input(const std::string &path) { return path == "-"; }

// Standard input, a pipe or a device cannot lend its name to a default function
// file: the name would land in /dev, or nowhere. (A missing file or a directory is
// reported when it is opened.)
inline bool has_no_file_name(const std::string &path)
{
    struct stat st;
    return is_standard_input(path) ||
           (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)));
}

inline constexpr const char *name_the_function_file =
    "Keys from standard input or a pipe need a function file: give it with -m file.mph\n";

// Whether two paths name the same existing file.
inline bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

inline constexpr const char *device_is_no_key_file =
    "a device is no file of keys; give a file, a pipe or a terminal";

// A device other than a terminal (/dev/zero, /dev/urandom) gives one endless
// line, or random bytes without end: keys are never read from one.
inline bool is_device(FILE *stream)
{
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !isatty(fileno(stream));
}

// Prints a message that shows a key (its "%.*s" first) on standard error: by
// its length, escaped, whatever bytes it holds.
template <class... More>
void print_with_key(const char *format, const char *key, uint32_t keylen, More... more)
{
    const std::string shown = vorn::printable_key(key, keylen);
    std::fprintf(stderr, format, static_cast<int>(shown.size()), shown.data(), more...);
}

// The key file opened as a line source. Keys that cannot be read twice (standard
// input, a pipe) are kept aside by the library, so every algorithm can read them.
class key_file {
public:
    key_file() = default;
    key_file(const key_file &) = delete;
    key_file &operator=(const key_file &) = delete;
    ~key_file()
    {
        if (source_) vorn_io_nlfile_adapter_destroy(source_);
        if (stream_ && stream_ != stdin) std::fclose(stream_);
    }

    // Prints the reason and returns false when the file cannot be opened or read.
    bool open(const std::string &path, uint32_t nkeys)
    {
        stream_ = is_standard_input(path) ? stdin : std::fopen(path.c_str(), "r");
        if (!stream_) {
            std::fprintf(stderr, "Unable to open file %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        if (is_device(stream_)) {
            std::fprintf(stderr, "Unable to open file %s: %s\n", path.c_str(), device_is_no_key_file);
            return false;
        }
        errno = 0;
        source_ = nkeys == all_keys ? vorn_io_nlfile_adapter(stream_) : vorn_io_nlnkfile_adapter(stream_, nkeys);
        if (!source_) {
            // A key file that opens but cannot be read (a directory, say) is as good as unopened.
            const char *why = *vorn_io_last_failure() ? vorn_io_last_failure() : std::strerror(errno ? errno : EIO);
            std::fprintf(stderr, "Unable to open file %s: %s\n", path.c_str(), why);
            return false;
        }
        return true;
    }

    vorn_io_adapter *source() const { return source_; }

    // True when the first line ends with a carriage return: a file with CRLF line
    // ends, whose keys then all carry that byte.
    bool has_crlf_line_ends() const
    {
        if (source_->key_count == 0) return false;
        bool crlf = false;
        vorn::walk_keys(*source_, 1, [&](uint32_t, const char *key, uint32_t keylen) {
            crlf = keylen > 0 && key[keylen - 1] == '\r';
        });
        return crlf;
    }

    // Names, on standard error, a key that the file holds twice, with its two
    // line numbers counted from 1 as editors do. True if there is one.
    bool report_repeated_key() const
    {
        uint32_t first = 0, second = 0;
        if (vorn_find_repeated_key(source_, &first, &second) != 1) return false;
        vorn::walk_keys(*source_, second + 1, [&](uint32_t i, const char *key, uint32_t keylen) {
            if (i == second)
                print_with_key("Repeated key %.*s on lines %u and %u: the keys must be distinct\n", key, keylen,
                               first + 1, second + 1);
        });
        return true;
    }

private:
    FILE *stream_ = nullptr;
    vorn_io_adapter *source_ = nullptr;
};

} // namespace vorn_tools
