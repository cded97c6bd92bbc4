/*
 * Thin wrappers over glibc mallopt and malloc_trim for heap control.
 */
#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace platform {

void ShareProcessHeap() {
  mallopt(M_ARENA_MAX, 2);
}

void CompactProcessHeap() {
  malloc_trim(0);
}

}  // namespace platform
