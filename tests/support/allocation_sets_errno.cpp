// Linked into a copy of the command: every allocation leaves errno at EINVAL
// although it succeeds, as Bionic's allocator does on a kernel that refuses
// to name its new mappings. Throwing allocates twice (the exception object,
// through the C++ runtime's malloc, and its message text, through operator
// new), so the gate's error line of such a copy shows whether errno is taken
// where the call failed or anywhere after. The C library's allocation calls
// and the runtime's exception allocation are wrapped at link time
// (-Wl,--wrap=...); operator new is replaced, as a shared C++ library's own
// calls to malloc are out of the wrapper's reach.
#include <errno.h>
#include <stdlib.h>

#include <cstddef>
#include <new>

namespace {

void* noisy(void* memory) {
  if (memory != nullptr) errno = EINVAL;
  return memory;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* memory, size_t size);
void* __real___cxa_allocate_exception(size_t size) noexcept;

void* __wrap_malloc(size_t size) { return noisy(__real_malloc(size)); }
void* __wrap_calloc(size_t count, size_t size) { return noisy(__real_calloc(count, size)); }
void* __wrap_realloc(void* memory, size_t size) { return noisy(__real_realloc(memory, size)); }
void* __wrap___cxa_allocate_exception(size_t size) noexcept {
  return noisy(__real___cxa_allocate_exception(size));
}
}

void* operator new(std::size_t size) {
  void* memory = noisy(malloc(size == 0 ? 1 : size));
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
