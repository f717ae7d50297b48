/*
 * Tests two small containers through their C interfaces: a stack of 32-bit values and a map from C
 * strings to void pointers that keeps entries in insertion order. The stack tests and most map
 * tests create the container through a factory that wraps it in a unique_ptr with its destroy
 * function, so it is released on every exit, including a failed ASSERT. The stack tests read the
 * capacity and values fields directly to check growth and slot reuse. The map tests gather keys
 * and values into one global vector through callbacks, so each test clears it before walking.
 */
#include "containers/linear_string_map.h"
#include "containers/vstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// ---- vstack ----

using stack_ptr = std::unique_ptr<vstack, decltype(&vstack_destroy)>;

// Pairs vstack_new with vstack_destroy, so each test's stack is freed when the pointer leaves
// scope.
stack_ptr make_stack() { return stack_ptr(vstack_new(), &vstack_destroy); }

TEST(Vstack, PushTopPopFollowLastInFirstOut)
{
    auto stack = make_stack();
    EXPECT_EQ(vstack_empty(stack.get()), 1);
    EXPECT_EQ(vstack_size(stack.get()), 0u);
    vstack_push(stack.get(), 7);
    vstack_push(stack.get(), 9);
    // The top is the value pushed last; each pop exposes the one below it.
    EXPECT_EQ(vstack_top(stack.get()), 9u);
    EXPECT_EQ(vstack_size(stack.get()), 2u);
    EXPECT_EQ(vstack_empty(stack.get()), 0);
    vstack_pop(stack.get());
    EXPECT_EQ(vstack_top(stack.get()), 7u);
    vstack_pop(stack.get());
    EXPECT_EQ(vstack_empty(stack.get()), 1);
}

// Without a reserve, each push grows the capacity by one slot, so after pushes 1, 2 and 3 it reads
// exactly 1, 2 and 3.
TEST(Vstack, SinglePushesGrowByOneSlot)
{
    auto stack = make_stack();
    for (uint32_t v = 1; v <= 3; ++v) {
        vstack_push(stack.get(), v);
        EXPECT_EQ(stack->capacity, v);
    }
}

TEST(Vstack, ReserveDoublesFromCapacityPlusOne)
{
    struct Case {
        uint32_t capacity, size, expected;
    };
    // When the request exceeds the capacity, growth starts at capacity plus one and doubles until
    // the request fits: from 3 asking for 10 gives 4, 8, 16; from 5 asking for 6 gives 5 + 1 = 6
    // at once.
    const Case cases[] = {
        {0, 10, 16}, // 1, 2, 4, 8, 16
        {3, 10, 16}, // 4, 8, 16
        {5, 6, 6},
        {5, 5, 5}, // at the capacity: unchanged
        {5, 2, 5}, // below it: unchanged
        {0, 0, 0},
    };
    for (const Case &c : cases) {
        auto stack = make_stack();
        // Single pushes grow one slot at a time, so they reach any capacity exactly.
        for (uint32_t i = 0; i < c.capacity; ++i) vstack_push(stack.get(), i);
        // Guards the setup, since the expected value depends on the exact starting capacity.
        ASSERT_EQ(stack->capacity, c.capacity);
        vstack_reserve(stack.get(), c.size);
        EXPECT_EQ(stack->capacity, c.expected) << "from " << c.capacity << " reserving " << c.size;
    }
}

// Popping lowers only the count: the five slots stay allocated, so three later pushes fit without
// growing and the values array is not moved.
TEST(Vstack, PoppingKeepsSlotsForLaterPushes)
{
    auto stack = make_stack();
    for (uint32_t v = 0; v < 5; ++v) vstack_push(stack.get(), v);
    // Kept to show that no reallocation happens during the later pushes.
    const uint32_t *values = stack->values;
    for (int i = 0; i < 3; ++i) vstack_pop(stack.get());
    EXPECT_EQ(stack->capacity, 5u);
    vstack_push(stack.get(), 40);
    vstack_push(stack.get(), 41);
    vstack_push(stack.get(), 42);
    EXPECT_EQ(stack->capacity, 5u);
    EXPECT_EQ(stack->values, values);
    EXPECT_EQ(vstack_top(stack.get()), 42u);
    EXPECT_EQ(vstack_size(stack.get()), 5u);
}

// Each misuse must abort with the assert's own text, so these cases need a build with assertions
// enabled.
TEST(VstackDeathTest, MisuseStopsWithTheConditionText)
{
    auto stack = make_stack();
    EXPECT_DEATH(vstack_pop(stack.get()), "Assertion `stack->pointer > 0' failed");
    EXPECT_DEATH(vstack_top(stack.get()), "Assertion `stack->pointer > 0' failed");
    EXPECT_DEATH(vstack_push(nullptr, 1), "Assertion `stack' failed");
    EXPECT_DEATH(vstack_empty(nullptr), "Assertion `stack' failed");
}

// ---- lsmap ----

using map_ptr = std::unique_ptr<lsmap, decltype(&lsmap_destroy)>;

// Same ownership pattern as make_stack, with lsmap_destroy.
map_ptr make_map() { return map_ptr(lsmap_new(), &lsmap_destroy); }

// Shared by both callbacks, which receive only a key or a value; tests clear it before each walk.
std::vector<std::string> collected;
void collect_key(void *key) { collected.emplace_back(static_cast<const char *>(key)); }
// A null value is recorded as the text (null), so it still shows up in order.
void collect_value(void *value) { collected.emplace_back(value ? static_cast<const char *>(value) : "(null)"); }

TEST(Lsmap, EmptyMapHoldsNothing)
{
    auto map = make_map();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(lsmap_size(map.get()), 0u);
    EXPECT_EQ(lsmap_search(map.get(), "dummy node"), nullptr);
    collected.clear();
    lsmap_foreach_key(map.get(), collect_key);
    lsmap_foreach_value(map.get(), collect_value);
    EXPECT_TRUE(collected.empty());
}

// Lookup compares content, not pointers; with a repeated key the earlier entry wins, and a null
// value reads the same as an absent key.
TEST(Lsmap, SearchesByContentFirstEntryWinning)
{
    auto map = make_map();
    char one[] = "one", two[] = "two", first[] = "first", second[] = "second";
    lsmap_append(map.get(), "dup", first);
    lsmap_append(map.get(), "k1", one);
    lsmap_append(map.get(), "dup", second);
    lsmap_append(map.get(), "null", nullptr);
    lsmap_append(map.get(), "k2", two);
    EXPECT_EQ(lsmap_size(map.get()), 5u);

    const std::string built = std::string("k") + "2"; // a different pointer, same content
    EXPECT_EQ(lsmap_search(map.get(), built.c_str()), two);
    EXPECT_EQ(lsmap_search(map.get(), "dup"), first);
    EXPECT_EQ(lsmap_search(map.get(), "null"), nullptr);
    EXPECT_EQ(lsmap_search(map.get(), "absent"), nullptr);
    // k is a prefix of k1 and k2 but matches neither, so whole strings are compared.
    EXPECT_EQ(lsmap_search(map.get(), "k"), nullptr);

    collected.clear();
    lsmap_foreach_key(map.get(), collect_key);
    // Walks keep both duplicates and follow insertion order.
    EXPECT_EQ(collected, (std::vector<std::string>{"dup", "k1", "dup", "null", "k2"}));
    collected.clear();
    lsmap_foreach_value(map.get(), collect_value);
    EXPECT_EQ(collected, (std::vector<std::string>{"first", "one", "second", "(null)", "two"}));
}

// The caller frees every key and value through the walks before lsmap_destroy; under the sanitizer
// build this fails if destroy also released them or if any were left behind.
TEST(Lsmap, ReleasesCallerOwnedKeysAndValues)
{
    // Run under the sanitizer build: a leak or double free here fails the test.
    lsmap *map = lsmap_new();
    for (int i = 0; i < 3; ++i) lsmap_append(map, strdup(std::to_string(i).c_str()), new int(i));
    EXPECT_EQ(*static_cast<int *>(lsmap_search(map, "2")), 2);
    // Captureless lambdas convert to the plain function pointers the walks take.
    lsmap_foreach_key(map, [](void *key) { std::free(key); });
    lsmap_foreach_value(map, [](void *value) { delete static_cast<int *>(value); });
    lsmap_destroy(map);
}

} // namespace
