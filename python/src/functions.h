// The two kinds of function Python sees: one built or loaded into memory, and a
// packed file mapped where it lies. Both answer the same queries.
#ifndef VORN_PYTHON_FUNCTIONS_H
#define VORN_PYTHON_FUNCTIONS_H

#include "keys.h"
#include "vorn.h"

#include <string>

namespace vorn_python {

class built_function {
public:
    // Takes mphf; key_count 0 when the function was loaded (its keys unknown).
    built_function(vorn_mphf *mphf, size_t key_count) : mphf_(mphf), key_count_(key_count) {}
    built_function(built_function &&other) noexcept;
    built_function(const built_function &) = delete;
    built_function &operator=(const built_function &) = delete;
    ~built_function() { vorn_destroy(mphf_); }

    uint32_t search(const char *key, uint32_t length) const { return vorn_search(mphf_, key, length); }
    void search_batch(const char *const *keys, const uint32_t *lengths, uint32_t count, uint32_t *out) const
    {
        vorn_search_batch(mphf_, keys, lengths, count, out);
    }
    uint32_t range() const;
    int algorithm() const;
    size_t key_count() const { return key_count_; }
    // The stored form, as vorn_dump writes it.
    std::string stored() const;
    std::string packed() const;
    const vorn_mphf *get() const { return mphf_; }

private:
    vorn_mphf *mphf_;
    size_t key_count_;
};

class mapped_function {
public:
    explicit mapped_function(std::string path);
    mapped_function(mapped_function &&other) noexcept;
    mapped_function(const mapped_function &) = delete;
    mapped_function &operator=(const mapped_function &) = delete;
    ~mapped_function();

    uint32_t search(const char *key, uint32_t length) const { return vorn_search_packed(block_, key, length); }
    void search_batch(const char *const *keys, const uint32_t *lengths, uint32_t count, uint32_t *out) const
    {
        vorn_search_packed_batch(block_, keys, lengths, count, out);
    }
    // Throws TypeError for the algorithms whose blocks do not record it.
    uint32_t range() const;
    int algorithm() const;
    size_t length() const { return length_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    const void *block_ = nullptr;
    size_t length_ = 0;
};

// The queries both kinds answer: one key, or many into a numpy.uint32 array with
// the GIL released while the library searches.
template <class Function>
uint32_t query_one(const Function &f, py::handle key)
{
    return with_key_bytes(key.ptr(), [&](const char *data, uint32_t length) { return f.search(data, length); });
}

template <class Function>
py::array_t<uint32_t> query_many(const Function &f, py::handle keys);

} // namespace vorn_python

#endif
