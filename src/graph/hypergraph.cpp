/*
 * Instantiates both hypergraph shapes once, which the header's extern declarations rely on.
 */
#include "graph/hypergraph.h"

namespace vorn {

template class peelable_hypergraph<3, uint8_t>;
template class peelable_hypergraph<2, uint32_t>;

} // namespace vorn
