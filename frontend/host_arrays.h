// Arrays handed to the host: allocated with malloc, released by the host
// with free.
#pragma once

#include <cstddef>

namespace zormesh {

/// A new array of `count` ints from malloc, for the host to free; count must
/// be at least 1.
/// @throws std::bad_alloc when malloc returns null
int* newHostIntArray(std::size_t count);

/// The same for floats.
/// @throws std::bad_alloc when malloc returns null
float* newHostFloatArray(std::size_t count);

}  // namespace zormesh
