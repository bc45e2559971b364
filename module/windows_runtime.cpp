// What the Windows module file takes from the static C and C++ runtimes, kept to what it uses.
#include <cstdlib>
#include <new>

// The module allocates instance records, with `new (std::nothrow)`, and releases them with `delete`;
// besides those, each thread that shades gets a few bytes of thread-local storage from calloc,
// freed when the thread ends (windows_thread_storage.cpp). The C++ runtime's versions of `new` and
// `delete` would link in its whole exception machinery (unwinder, terminate handler, demangler) and
// with it stdio, locale and thread support that the module never uses. These do exactly what the standard asks of them
// for a program that installs no new-handler: a null result when memory runs out.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void* block) noexcept { std::free(block); }

void operator delete(void* block, std::size_t) noexcept { std::free(block); }

// The DLL start-up code applies the runtime pseudo-relocations that data auto-imported from other
// DLLs would need. The module links with auto-import and pseudo-relocations disabled (an import that
// needs one is a link error), so the list is always empty; the runtime's own version would only add
// its stdio error reporting and the page-protection calls.
extern "C" void _pei386_runtime_relocator() {}
