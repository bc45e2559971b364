// The Windows module file's own allocation routines. The module allocates only instance records,
// with `new (std::nothrow)`, and releases them with `delete`; the C++ runtime's versions of these
// would link in its whole exception machinery (unwinder, terminate handler, demangler) and with it
// stdio, locale and thread support that the module never uses. These do exactly what the standard
// asks of them for a program that installs no new-handler: a null result when memory runs out.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }
