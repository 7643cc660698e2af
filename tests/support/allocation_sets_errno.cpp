// Linked into a copy of the command: every allocation through operator new
// leaves errno at EINVAL although it succeeds, as Bionic's allocator does on
// a kernel that refuses to name its new mappings. Making an exception
// allocates (its message text), so the gate's error line of such a copy shows
// whether errno is taken where the call failed or only where it is printed.
#include <errno.h>
#include <stdlib.h>

#include <cstddef>
#include <new>

void* operator new(std::size_t size) {
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  errno = EINVAL;
  return memory;
}

void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
