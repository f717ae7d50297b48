// buffer_manager and buffer_entry on arbitrary key-record files. Each file's
// keys must come back exactly as a plain parse of its records finds them, up to
// the first record cut short, whatever the capacities and however reads of the
// entries interleave; an exhausted entry keeps answering null, and the buffer
// memory given back by exhausted entries is neither lost nor counted twice.
//
// Input: byte 0 gives the number of entries (1 + bits 0-1), opens entry 0 on a
// missing file (bit 2) and leaves the last of several entries unopened (bit 3);
// byte 1 the budget (4 bytes per unit); bytes 2 and 3 the capacity of a lone
// buffer_entry over all the records, before and after its first key; bytes 0-3
// also seed the order of the manager's reads. The rest is cut into one file per
// entry.
#include "containers/buffer_entry.h"
#include "containers/buffer_manager.h"
#include "fuzz_support.h"

using namespace vorn;

namespace {

using keys_t = std::vector<std::string>;

// The keys of whole records, in order, up to the end or the first cut record.
keys_t parse_records(const uint8_t *data, size_t size)
{
    keys_t keys;
    size_t pos = 0;
    while (size - pos >= 4) {
        uint32_t length;
        std::memcpy(&length, data + pos, 4);
        if (size - pos - 4 < length) break;
        keys.emplace_back(reinterpret_cast<const char *>(data) + pos + 4, length);
        pos += 4 + size_t{length};
    }
    return keys;
}

// A key block must be laid out like its record and hold the expected key.
void check_block(char *block, uint32_t keylen, const std::string &expected)
{
    FUZZ_CHECK(block != nullptr);
    FUZZ_CHECK(keylen == expected.size());
    uint32_t stored;
    std::memcpy(&stored, block, 4);
    FUZZ_CHECK(stored == keylen);
    FUZZ_CHECK(std::memcmp(block + 4, expected.data(), keylen) == 0);
    std::free(block);
}

void lone_entry(const uint8_t *records, size_t size, uint32_t capacity, uint32_t later_capacity)
{
    const std::string path = fuzz::scratch_dir::get().path("entry");
    fuzz::write_file(path, records, size);
    const keys_t keys = parse_records(records, size);
    buffer_entry *entry = buffer_entry_new(capacity);
    FUZZ_CHECK(entry != nullptr);
    buffer_entry_open(entry, path.c_str());
    for (size_t i = 0; i < keys.size(); ++i) {
        uint32_t keylen = 0;
        check_block(buffer_entry_read_key(entry, &keylen), keylen, keys[i]);
        if (i == 0) buffer_entry_set_capacity(entry, later_capacity);
    }
    for (int again = 0; again < 2; ++again) {
        uint32_t keylen = 12345;
        FUZZ_CHECK(buffer_entry_read_key(entry, &keylen) == nullptr);
        FUZZ_CHECK(keylen == 12345);
    }
    buffer_entry_destroy(entry);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return -1;
    const uint32_t k = 1 + (data[0] & 3);
    const bool missing_first = data[0] & 4;
    const bool unopened_last = (data[0] & 8) && k > 1;
    const uint32_t budget = uint32_t{data[1]} * 4;
    const uint8_t *records = data + 4;
    const size_t records_size = size - 4;

    lone_entry(records, records_size, 1 + uint32_t{data[2]}, 1 + uint32_t{data[3]});

    // One file per entry: consecutive pieces of the records.
    std::vector<keys_t> expected(k);
    buffer_manager *manager = buffer_manager_new(budget, k);
    FUZZ_CHECK(manager != nullptr);
    const uint32_t total_capacity = k * (budget / k + 1);
    const char *names[] = {"e0", "e1", "e2", "e3"};
    for (uint32_t i = 0; i < k; ++i) {
        const size_t begin = records_size * i / k, end = records_size * (i + 1) / k;
        const std::string path = fuzz::scratch_dir::get().path(names[i]);
        fuzz::write_file(path, records + begin, end - begin);
        if (i == 0 && missing_first) {
            buffer_manager_open(manager, i, fuzz::scratch_dir::get().path("missing").c_str());
            continue;
        }
        if (i == k - 1 && unopened_last) continue;
        expected[i] = parse_records(records + begin, end - begin);
        buffer_manager_open(manager, i, path.c_str());
    }

    std::vector<size_t> next(k, 0);
    std::vector<bool> done(k, false);
    uint32_t state = 0;
    std::memcpy(&state, data, 4);
    uint32_t finished = 0, extra_reads = 0;
    while (finished < k || extra_reads < 2 * k) {
        state = state * 1664525u + 1013904223u;
        const uint32_t i = (state >> 16) % k;
        uint32_t keylen = 12345;
        char *key = buffer_manager_read_key(manager, i, &keylen);
        if (done[i]) {
            FUZZ_CHECK(key == nullptr && keylen == 12345);
            ++extra_reads;
        } else if (next[i] < expected[i].size()) {
            check_block(key, keylen, expected[i][next[i]++]);
        } else {
            FUZZ_CHECK(key == nullptr && keylen == 12345);
            done[i] = true;
            ++finished;
        }
        // Capacities of the entries still reading and those waiting on the
        // stack always add up to the budget as it was split.
        FUZZ_CHECK(manager->free_top >= -1 && manager->free_top < static_cast<int32_t>(k));
        uint64_t sum = 0;
        for (uint32_t j = 0; j < k; ++j)
            if (!done[j]) sum += buffer_entry_get_capacity(manager->entries[j]);
        for (int32_t s = 0; s <= manager->free_top; ++s) sum += manager->free_capacities[s];
        FUZZ_CHECK(sum == total_capacity);
    }
    buffer_manager_destroy(manager);
    return 0;
}
