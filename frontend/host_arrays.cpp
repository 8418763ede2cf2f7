/*
 * Allocates the int and float arrays handed to the host, turning a null from malloc into
 * std::bad_alloc so that callers need no null check.
 */
#include "frontend/host_arrays.h"

#include <cstdlib>
#include <new>

namespace zormesh {

int* newHostIntArray(std::size_t count) {
  void* block = std::malloc(count * sizeof(int));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<int*>(block);
}

float* newHostFloatArray(std::size_t count) {
  void* block = std::malloc(count * sizeof(float));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<float*>(block);
}

}  // namespace zormesh
