// A key source read a block of keys at a time, with what is done to the keys
// on a thread of its own if asked: reading a key file (a line at a time, on one
// thread since a source is not shared) and the work on its keys then overlap.
#ifndef VORN_KEY_BLOCKS_H
#define VORN_KEY_BLOCKS_H

#include "vorn.h"

#include "common/key_walk.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vorn {

// Keys copied out of a source, back to back.
struct key_block {
    uint32_t first = 0;        // source position of the first key
    std::vector<char> bytes;
    std::vector<uint32_t> ends; // end of key j in bytes

    uint32_t count() const { return static_cast<uint32_t>(ends.size()); }
    const char *key(uint32_t j) const { return bytes.data() + (j ? ends[j - 1] : 0); }
    uint32_t length(uint32_t j) const { return ends[j] - (j ? ends[j - 1] : 0); }
    void add(const char *key, uint32_t keylen)
    {
        bytes.insert(bytes.end(), key, key + keylen);
        ends.push_back(static_cast<uint32_t>(bytes.size()));
    }
    void clear(uint32_t next_first)
    {
        first = next_first;
        bytes.clear();
        ends.clear();
    }
    // Full at a count of keys or of bytes, whichever comes first; a key past
    // the byte bound ends the block it joins.
    bool full() const { return ends.size() >= 8192 || bytes.size() >= (size_t{1} << 20); }
};

namespace key_blocks_detail {

// Blocks going round between the reading thread and the working one: the reader
// fills free ones, the worker empties full ones, in the order they were filled.
class handoff {
public:
    static constexpr size_t blocks = 4;

    handoff() : store_(blocks)
    {
        for (key_block &b : store_) free_.push_back(&b);
    }

    // A free block, or null once the worker has given up.
    key_block *take_free()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !free_.empty() || failure_; });
        if (failure_) return nullptr;
        key_block *b = free_.front();
        free_.pop_front();
        return b;
    }
    void give_full(key_block *b)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            full_.push_back(b);
        }
        changed_.notify_all();
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }
    // The next full block, or null when the reader finished and all are done.
    key_block *take_full()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !full_.empty() || finished_; });
        if (full_.empty()) return nullptr;
        key_block *b = full_.front();
        full_.pop_front();
        return b;
    }
    void give_free(key_block *b)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(b);
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr why)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = why;
        }
        changed_.notify_all();
    }
    std::exception_ptr failure()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

private:
    std::vector<key_block> store_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<key_block *> free_, full_;
    bool finished_ = false;
    std::exception_ptr failure_;
};

} // namespace key_blocks_detail

// Reads every key of source once and calls consume(block) for each block, the
// blocks in source order. With on_own_thread, consume runs on one thread of its
// own while the caller's thread reads on; otherwise on the caller's thread. What
// consume throws comes out of here, once the reading has stopped.
template <class Consume>
void walk_key_blocks(vorn_io_adapter &source, bool on_own_thread, Consume consume)
{
    const auto read_here = [&] {
        key_block block;
        walk_keys(source, [&](uint32_t i, const char *key, uint32_t keylen) {
            block.add(key, keylen);
            if (!block.full()) return;
            consume(static_cast<const key_block &>(block));
            block.clear(i + 1);
        });
        if (block.count()) consume(static_cast<const key_block &>(block));
    };
    if (!on_own_thread) return read_here();
    key_blocks_detail::handoff blocks;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                while (key_block *b = blocks.take_full()) {
                    consume(static_cast<const key_block &>(*b));
                    blocks.give_free(b);
                }
            } catch (...) {
                blocks.fail(std::current_exception());
            }
        });
    } catch (const std::system_error &) {
        return read_here(); // no thread to spare: slower, never different
    }
    try {
        key_block *filling = blocks.take_free();
        if (filling) filling->clear(0);
        walk_keys(source, [&](uint32_t i, const char *key, uint32_t keylen) {
            if (!filling) return false;
            filling->add(key, keylen);
            if (filling->full()) {
                blocks.give_full(filling);
                filling = blocks.take_free();
                if (filling) filling->clear(i + 1);
            }
            return true;
        });
        if (filling && filling->count()) blocks.give_full(filling);
    } catch (...) {
        blocks.fail(std::current_exception());
    }
    blocks.finish();
    worker.join();
    if (std::exception_ptr why = blocks.failure()) std::rethrow_exception(why);
}

} // namespace vorn

#endif
