/*
 * Tests a reader that pulls length-prefixed keys from a file through a buffer of fixed capacity,
 * and a manager that splits one byte budget across several such readers. Test files are built from
 * records made of a 4-byte host-order length followed by the key bytes. Each successful read hands
 * back a block laid out like its record, plus the length, and the caller frees the block. Entry
 * tests vary the capacity against record boundaries, truncated files and missing files. Manager
 * tests check how the budget is split, how an exhausted entry's capacity goes onto a free stack
 * and is taken by the next read, and that interleaved reads stay with their own files.
 */
#include "containers/buffer_entry.h"
#include "containers/buffer_manager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// The record is the key's size as a uint32 in host byte order, followed by the key bytes, so "abc"
// gives 7 bytes.
std::string record(const std::string &key)
{
    const auto length = static_cast<uint32_t>(key.size());
    std::string bytes(reinterpret_cast<const char *>(&length), sizeof length);
    return bytes + key;
}

std::string records(const std::vector<std::string> &keys)
{
    std::string bytes;
    for (const auto &key : keys) bytes += record(key);
    return bytes;
}

using entry_ptr = std::unique_ptr<buffer_entry, decltype(&buffer_entry_destroy)>;

// The entry is returned even when the open fails, as with a missing path, so callers can check
// that it then reads as empty.
entry_ptr open_entry(const std::string &path, uint32_t capacity)
{
    entry_ptr entry(buffer_entry_new(capacity), &buffer_entry_destroy);
    buffer_entry_open(entry.get(), path.c_str());
    return entry;
}

// One key as the reader hands it out, checked to be laid out like its record;
// nullopt at the end. A null read must leave the length untouched.
template <typename Read>
std::optional<std::string> next_key(Read read)
{
    // The sentinel shows whether a null read wrote to length, since any write would change it.
    uint32_t length = 0xDEADBEEF;
    char *block = read(&length);
    if (!block) {
        EXPECT_EQ(length, 0xDEADBEEFu);
        return std::nullopt;
    }
    uint32_t stored;
    // memcpy avoids an unaligned uint32 read from the start of the block.
    std::memcpy(&stored, block, sizeof stored);
    EXPECT_EQ(stored, length);
    std::string key(block + sizeof stored, length);
    // Blocks are released with std::free, so the reader's blocks must come from a malloc-family
    // allocation.
    std::free(block);
    return key;
}

std::vector<std::string> read_all(buffer_entry *entry)
{
    std::vector<std::string> keys;
    while (auto key = next_key([&](uint32_t *l) { return buffer_entry_read_key(entry, l); })) keys.push_back(*key);
    // Once exhausted, the entry stays exhausted.
    EXPECT_FALSE(next_key([&](uint32_t *l) { return buffer_entry_read_key(entry, l); }));
    return keys;
}

TEST(BufferEntry, ReadsRecordsStraddlingLoads)
{
    struct Case {
        const char *what;
        std::vector<std::string> keys;
        uint32_t capacity;
    };
    // Each "abcd"/"wxyz" record is 8 bytes. In the case with capacity 10, the first record is 11
    // bytes, so its last key byte falls into the second load. Capacity 3 is smaller than the
    // 4-byte length field itself.
    const Case cases[] = {
        // 7 + 9 bytes: hello's length has 1 byte in the first load and 3 in the second.
        {"abc, hello", {"abc", "hello"}, 8},
        {"file size a multiple of the capacity", {"abcd", "wxyz"}, 8},
        {"file size equal to the capacity", {"abcd", "wxyz"}, 16},
        {"a key of length 0", {"", "x", ""}, 8},
        {"empty file", {}, 8},
        {"the key bytes straddle", {"abcdefg", "hi"}, 10},
        // Longer than the capacity: read whole over several loads.
        {"key longer than the capacity", {std::string(50, 'q'), "z"}, 8},
        {"capacity below a length field", {"abc", "defgh", ""}, 3},
    };
    for (const Case &c : cases) {
        // A fresh directory per case keeps one case's file from leaking into the next.
        temp_dir dir;
        write_file(dir.path("keys"), records(c.keys));
        auto entry = open_entry(dir.path("keys"), c.capacity);
        EXPECT_EQ(read_all(entry.get()), c.keys) << c.what;
    }
}

TEST(BufferEntry, AKeyOfLengthZeroIsAFourByteBlock)
{
    temp_dir dir;
    write_file(dir.path("keys"), record(""));
    auto entry = open_entry(dir.path("keys"), 8);
    uint32_t length = 99;
    char *block = buffer_entry_read_key(entry.get(), &length);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::string(block, 4), std::string(4, '\0'));
    std::free(block);
}

TEST(BufferEntry, FileEndingInsideARecordEndsTheKeysThere)
{
    // whole is 16 bytes: abc's record at 0..6, hello's length at 7..10 and its key at 11..15. The
    // cuts at 9, 13 and 5 land in hello's length, in hello's key and in abc's record.
    const std::string whole = records({"abc", "hello"});
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"inside the length", whole.substr(0, 9), {"abc"}},
        {"inside the key bytes", whole.substr(0, 13), {"abc"}},
        {"inside the first record", whole.substr(0, 5), {}},
        // A corrupt length far beyond the file must not be allocated up front.
        {"huge length", record("abc") + std::string("\xff\xff\xff\x7f" "abc", 7), {"abc"}},
    };
    for (const Case &c : cases) {
        // Capacity 4 equals the length field, capacity 8 splits hello's length, and capacity 64
        // holds the whole file in one load.
        for (uint32_t capacity : {4u, 8u, 64u}) {
            temp_dir dir;
            write_file(dir.path("keys"), c.bytes);
            auto entry = open_entry(dir.path("keys"), capacity);
            EXPECT_EQ(read_all(entry.get()), c.expected) << c.what << ", capacity " << capacity;
        }
    }
}

TEST(BufferEntry, MissingOrUnopenedFileReadsAsEmpty)
{
    temp_dir dir;
    auto missing = open_entry(dir.path("absent"), 8);
    EXPECT_TRUE(read_all(missing.get()).empty());
    // This entry never had open called on it, unlike the missing-file case above.
    entry_ptr unopened(buffer_entry_new(8), &buffer_entry_destroy);
    EXPECT_TRUE(read_all(unopened.get()).empty());
}

TEST(BufferEntry, MatchesTheRecordsForAnyCapacity)
{
    std::mt19937 rng(7);
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        // Keys are 0 to 39 bytes long and may contain any byte value, including zero.
        std::string key(rng() % 40, ' ');
        for (char &ch : key) ch = static_cast<char>(rng());
        keys.push_back(key);
    }
    temp_dir dir;
    write_file(dir.path("keys"), records(keys));
    // Capacities run from 1, below the length field, to 50, above the longest possible 43-byte
    // record.
    for (uint32_t capacity = 1; capacity <= 50; ++capacity) {
        auto entry = open_entry(dir.path("keys"), capacity);
        ASSERT_EQ(read_all(entry.get()), keys) << "capacity " << capacity;
    }
}

// ---- buffer_manager ----

using manager_ptr = std::unique_ptr<buffer_manager, decltype(&buffer_manager_destroy)>;

// A count of 0 makes buffer_manager_new return null, as the budget-split test checks.
manager_ptr make_manager(uint32_t budget, uint32_t n) { return manager_ptr(buffer_manager_new(budget, n), &buffer_manager_destroy); }

std::optional<std::string> manager_key(buffer_manager *manager, uint32_t index)
{
    return next_key([&](uint32_t *l) { return buffer_manager_read_key(manager, index, l); });
}

TEST(BufferManager, SplitsTheBudgetEvenly)
{
    // Each expected capacity is budget / nentries + 1: 1000/4 = 250 gives 251, 10/3 = 3 gives 4,
    // and UINT32_MAX/2 gives 2147483648. Only UINT32_MAX over a single entry stays at UINT32_MAX.
    struct Case {
        uint32_t budget, nentries, capacity;
    };
    // The largest budget over one entry must not wrap to a capacity of 0.
    const Case cases[] = {{1000, 4, 251}, {1000, 1, 1001}, {10, 3, 4}, {UINT32_MAX, 1, UINT32_MAX}, {UINT32_MAX, 2, 2147483648u}};
    for (const Case &c : cases) {
        auto manager = make_manager(c.budget, c.nentries);
        ASSERT_NE(manager, nullptr);
        for (uint32_t i = 0; i < c.nentries; ++i)
            EXPECT_EQ(buffer_entry_get_capacity(manager->entries[i]), c.capacity);
    }
    EXPECT_EQ(buffer_manager_new(1000, 0), nullptr);
}

TEST(BufferManager, ExhaustedEntryGivesItsCapacityOnceToTheNextRead)
{
    temp_dir dir;
    write_file(dir.path("empty"), "");
    write_file(dir.path("keys"), records({"abc", "hello", "world"}));
    auto manager = make_manager(100, 2); // 51 bytes each
    buffer_manager_open(manager.get(), 0, dir.path("empty").c_str());
    buffer_manager_open(manager.get(), 1, dir.path("keys").c_str());

    // The first read of empty entry 0 pushes its 51 bytes, moving free_top from empty (-1) to 0.
    EXPECT_FALSE(manager_key(manager.get(), 0));
    EXPECT_EQ(manager->free_top, 0);
    // Reading the exhausted entry again must not give its capacity back twice.
    EXPECT_FALSE(manager_key(manager.get(), 0));
    EXPECT_EQ(manager->free_top, 0);

    EXPECT_EQ(manager_key(manager.get(), 1), "abc");
    // Entry 1's load takes the pushed 51 on top of its own 51, which gives 102 and empties the
    // stack again.
    EXPECT_EQ(buffer_entry_get_capacity(manager->entries[1]), 102u);
    EXPECT_EQ(manager->free_top, -1);
    EXPECT_EQ(manager_key(manager.get(), 1), "hello");
    EXPECT_EQ(manager_key(manager.get(), 1), "world");
    EXPECT_FALSE(manager_key(manager.get(), 1));
    // When entry 1 ends, its whole 102 is pushed in turn.
    EXPECT_EQ(manager->free_top, 0);
    EXPECT_EQ(manager->free_capacities[0], 102u);
}

TEST(BufferManager, InterleavedReadsFollowEachFile)
{
    temp_dir dir;
    const std::vector<std::vector<std::string>> files = {{"a1", "a2", "a3", "a4"}, {"b1"}, {}, {"c1", "c2"}};
    // 40 over 4 entries gives each entry 11 bytes.
    auto manager = make_manager(40, static_cast<uint32_t>(files.size()));
    for (uint32_t i = 0; i < files.size(); ++i) {
        const std::string path = dir.path("f") + std::to_string(i);
        write_file(path, records(files[i]));
        buffer_manager_open(manager.get(), i, path.c_str());
    }
    std::vector<std::vector<std::string>> got(files.size());
    std::vector<bool> done(files.size(), false);
    // Each pass reads one key from every unfinished entry, and the loop stops after a pass that
    // yields no key. Empty file 2 frees its capacity on the first pass, and entry 3's first read
    // follows it.
    for (bool any = true; any;) {
        any = false;
        for (uint32_t i = 0; i < files.size(); ++i) {
            // Once a read ends, the entry is skipped, so no exhausted entry is read twice here.
            if (done[i]) continue;
            if (auto key = manager_key(manager.get(), i)) {
                got[i].push_back(*key);
                any = true;
            } else {
                done[i] = true;
            }
        }
    }
    EXPECT_EQ(got, files);
}

TEST(BufferManagerDeathTest, IndexBeyondTheEntriesStops)
{
    auto manager = make_manager(100, 2);
    uint32_t length = 0;
    // An index equal to nentries trips the assert in buffer_manager_read_key, and the pattern
    // matches the standard assert failure text.
    EXPECT_DEATH(buffer_manager_read_key(manager.get(), 2, &length), "Assertion `index < manager->nentries' failed");
}

} // namespace
