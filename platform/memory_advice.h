// Hints to the operating system about how the library uses its memory.
#pragma once

#include <cstddef>

namespace zormesh {

/// Asks that the whole 2 MiB pages inside [memory, memory + bytes) be backed
/// by huge pages where the system supports it (Linux transparent huge pages
/// in "madvise" mode). The tetrahedron pools are walked in random order over
/// hundreds of megabytes; with 4 KiB pages nearly every step of a walk also
/// misses the address-translation cache. A hint only: nothing changes where
/// it is not supported.
void adviseHugePages(void* memory, std::size_t bytes);

/// Tells the system that the whole pages inside [memory, memory + bytes) are
/// not needed any more: they read as zero afterwards and their memory goes
/// back to the system until they are touched again. Where this is not
/// supported nothing happens (the pages keep their content).
void releasePages(void* memory, std::size_t bytes);

}  // namespace zormesh
