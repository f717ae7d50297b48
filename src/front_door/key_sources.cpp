// Key sources of the front door: lines of a file, an array of strings, an array
// of (pointer, length) keys, an array of records. Each keeps its state behind user_data; any of the destructors frees
// any source, since they all share one base.
#include "vorn.h"

#include "front_door/key_spool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/types.h>

namespace {

struct key_source_state {
    virtual ~key_source_state() = default;
};

// Lines of an open stream. The source owns one line buffer, reused for every key,
// so a pass costs no allocation per key once the longest line has been seen.
struct line_source : key_source_state {
    FILE *fd = nullptr;
    vorn::spooled_stream spool; // holds the keys of a stream that cannot be re-read
    char *line = nullptr;
    size_t capacity = 0;
    uint32_t delivered = 0; // keys read since the last restart
    uint32_t limit = 0;     // key_count: a pass never reads beyond it

    ~line_source() override { std::free(line); }
};

struct vector_source : key_source_state {
    char **keys = nullptr;
    uint32_t position = 0;
    uint32_t count = 0;
};

// Keys of any bytes, NUL included: key i is lengths[i] bytes at keys[i].
struct byte_string_source : key_source_state {
    const char *const *keys = nullptr;
    const uint32_t *lengths = nullptr;
    uint32_t position = 0;
    uint32_t count = 0;
};

struct record_source : key_source_state {
    const char *records = nullptr;
    uint32_t record_size = 0;
    uint32_t key_offset = 0;
    uint32_t key_length = 0;
    uint32_t position = 0;
    uint32_t count = 0;
};

int end_of_keys(char **key, uint32_t *keylen)
{
    *key = nullptr;
    *keylen = 0;
    return -1;
}

// Why the latest line source of this thread could not be made, when the reason
// is the keys' own (a line too long); "" otherwise.
thread_local char last_failure[128];

void say_line_too_long(uint64_t line)
{
    std::snprintf(last_failure, sizeof last_failure, "line %llu is longer than %llu bytes, the longest key",
                  static_cast<unsigned long long>(line), static_cast<unsigned long long>(vorn::max_key_line));
    errno = EFBIG;
}

// Counts the lines from the start of the stream, up to the wanted number; a last
// line without a line feed counts too. Leaves the stream at its start. False if
// the stream cannot be read from its start, or a line is longer than a key may be.
bool count_lines(FILE *fd, uint32_t wanted, uint32_t *lines)
{
    if (std::fseek(fd, 0, SEEK_SET) != 0) return false;
    char chunk[1 << 16];
    vorn::line_counter counter(wanted, vorn::max_key_line);
    size_t got;
    while (!counter.done() && (got = std::fread(chunk, 1, sizeof chunk, fd)) > 0) counter.take(chunk, got);
    bool ok = !std::ferror(fd);
    std::clearerr(fd);
    if (std::fseek(fd, 0, SEEK_SET) != 0) return false;
    if (counter.too_long()) {
        say_line_too_long(counter.long_line());
        return false;
    }
    *lines = counter.lines();
    return ok;
}

int line_read(void *data, char **key, uint32_t *keylen)
{
    auto *s = static_cast<line_source *>(data);
    if (s->delivered >= s->limit) return end_of_keys(key, keylen);
    ssize_t got = getline(&s->line, &s->capacity, s->fd);
    if (got < 0) return end_of_keys(key, keylen);
    if (got > 0 && s->line[got - 1] == '\n') s->line[--got] = '\0';
    ++s->delivered;
    *key = s->line;
    *keylen = static_cast<uint32_t>(got);
    return static_cast<int>(got);
}

void line_release(void *, char *, uint32_t) {}

void line_restart(void *data)
{
    auto *s = static_cast<line_source *>(data);
    std::clearerr(s->fd);
    std::fseek(s->fd, 0, SEEK_SET);
    s->delivered = 0;
}

int vector_read(void *data, char **key, uint32_t *keylen)
{
    auto *s = static_cast<vector_source *>(data);
    if (s->position >= s->count) return end_of_keys(key, keylen);
    *key = s->keys[s->position++];
    *keylen = static_cast<uint32_t>(std::strlen(*key));
    return static_cast<int>(*keylen);
}

void vector_restart(void *data) { static_cast<vector_source *>(data)->position = 0; }

int byte_string_read(void *data, char **key, uint32_t *keylen)
{
    auto *s = static_cast<byte_string_source *>(data);
    if (s->position >= s->count) return end_of_keys(key, keylen);
    *key = const_cast<char *>(s->keys[s->position]);
    *keylen = s->lengths[s->position++];
    return static_cast<int>(*keylen);
}

void byte_string_restart(void *data) { static_cast<byte_string_source *>(data)->position = 0; }

int record_read(void *data, char **key, uint32_t *keylen)
{
    auto *s = static_cast<record_source *>(data);
    if (s->position >= s->count) return end_of_keys(key, keylen);
    const char *record = s->records + static_cast<size_t>(s->position++) * s->record_size;
    *key = const_cast<char *>(record + s->key_offset);
    *keylen = s->key_length;
    return static_cast<int>(*keylen);
}

void record_restart(void *data) { static_cast<record_source *>(data)->position = 0; }

void no_release(void *, char *, uint32_t) {}

vorn_io_adapter *make_adapter(key_source_state *state, uint32_t key_count,
                              int (*read_key)(void *, char **, uint32_t *),
                              void (*release_key)(void *, char *, uint32_t), void (*restart)(void *))
{
    auto *adapter = new (std::nothrow) vorn_io_adapter;
    if (!adapter) {
        delete state;
        return nullptr;
    }
    *adapter = {state, key_count, read_key, release_key, restart};
    return adapter;
}

void destroy_adapter(vorn_io_adapter *adapter)
{
    if (!adapter) return;
    delete static_cast<key_source_state *>(adapter->user_data);
    delete adapter;
}

} // namespace

extern "C" {

vorn_io_adapter *vorn_io_nlnkfile_adapter(FILE *keys_fd, uint32_t nkeys)
{
    if (!keys_fd) return nullptr;
    auto *state = new (std::nothrow) line_source;
    if (!state) return nullptr;
    state->fd = keys_fd;
    last_failure[0] = '\0';
    // Every algorithm reads its keys more than once. A pipe, a terminal or a
    // device can be read only once, so its keys are kept aside (no more lines
    // than wanted: an endless stream ends there) and every pass reads the copy.
    if (!vorn::stream_can_rewind(keys_fd)) {
        if (!state->spool.take(keys_fd, vorn::spool_memory_budget, nkeys)) {
            if (state->spool.counter().too_long()) say_line_too_long(state->spool.counter().long_line());
            delete state;
            return nullptr;
        }
        state->fd = state->spool.stream();
    }
    uint32_t lines = 0;
    if (!count_lines(state->fd, nkeys, &lines)) {
        delete state;
        return nullptr;
    }
    // Asking for more keys than the file has yields the lines there are.
    state->limit = lines;
    return make_adapter(state, state->limit, line_read, line_release, line_restart);
}

const char *vorn_io_last_failure(void) { return last_failure; }

vorn_io_adapter *vorn_io_nlfile_adapter(FILE *keys_fd) { return vorn_io_nlnkfile_adapter(keys_fd, UINT32_MAX); }

void vorn_io_nlfile_adapter_destroy(vorn_io_adapter *key_source) { destroy_adapter(key_source); }

vorn_io_adapter *vorn_io_vector_adapter(char **vector, uint32_t nkeys)
{
    auto *state = new (std::nothrow) vector_source;
    if (!state) return nullptr;
    state->keys = vector;
    state->count = nkeys;
    return make_adapter(state, nkeys, vector_read, no_release, vector_restart);
}

vorn_io_adapter *vorn_io_byte_vector_adapter(const char *const *keys, const uint32_t *lengths, uint32_t nkeys)
{
    auto *state = new (std::nothrow) byte_string_source;
    if (!state) return nullptr;
    state->keys = keys;
    state->lengths = lengths;
    state->count = nkeys;
    return make_adapter(state, nkeys, byte_string_read, no_release, byte_string_restart);
}

void vorn_io_byte_vector_adapter_destroy(vorn_io_adapter *key_source) { destroy_adapter(key_source); }

vorn_io_adapter *vorn_io_struct_vector_adapter(void *vector, uint32_t struct_size, uint32_t key_offset,
                                               uint32_t key_len, uint32_t nkeys)
{
    auto *state = new (std::nothrow) record_source;
    if (!state) return nullptr;
    state->records = static_cast<const char *>(vector);
    state->record_size = struct_size;
    state->key_offset = key_offset;
    state->key_length = key_len;
    state->count = nkeys;
    return make_adapter(state, nkeys, record_read, no_release, record_restart);
}

void vorn_io_vector_adapter_destroy(vorn_io_adapter *key_source) { destroy_adapter(key_source); }

void vorn_io_struct_vector_adapter_destroy(vorn_io_adapter *key_source) { destroy_adapter(key_source); }

} // extern "C"
