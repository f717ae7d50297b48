// Sharded functions from Python: the pieces a build spread over many processes
// needs (partition hash, one shard's part, assembly) and the function it gives.
#ifndef VORN_PYTHON_SHARDED_H
#define VORN_PYTHON_SHARDED_H

#include "keys.h"
#include "vorn.h"

namespace vorn_python {

class sharded_function {
public:
    // Takes sharded.
    explicit sharded_function(vorn_sharded *sharded);
    sharded_function(sharded_function &&other) noexcept;
    sharded_function(const sharded_function &) = delete;
    sharded_function &operator=(const sharded_function &) = delete;
    ~sharded_function();

    uint64_t search(py::handle key) const;
    py::array_t<uint64_t> lookup(py::handle keys) const;
    size_t nbytes() const { return nbytes_; }
    const vorn_sharded *get() const { return sharded_; }

private:
    vorn_sharded *sharded_;
    size_t nbytes_ = 0;
};

// Adds ShardedFunction and the sharded calls to the module.
void register_sharded(py::module_ &m);

} // namespace vorn_python

#endif
