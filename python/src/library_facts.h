// Stand-ins for front-door calls that are on their way (removed once merged).
#ifndef VORN_PYTHON_LIBRARY_FACTS_H
#define VORN_PYTHON_LIBRARY_FACTS_H
#include "vorn.h"
#include <stdexcept>
inline int vorn_minimal(int algo) { return algo != VORN_BDZ_PH && algo != VORN_CHD_PH; }
inline uint32_t vorn_packed_range(const void *) { throw std::logic_error("not yet"); }
#endif
