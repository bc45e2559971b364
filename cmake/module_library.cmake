# What every piece of the module is built with, whatever CMAKE_CXX_FLAGS a user gives.

# The same IEEE double arithmetic on every target: no contraction into FMA, no fast-math, and on
# 32-bit x86 SSE2 doubles, so that nothing goes through the x87's extended precision. PUBLIC through
# every module library, so tests that recompute the module's results compute them the same way.
add_library(kavelmor_floating_point INTERFACE)
target_compile_options(kavelmor_floating_point INTERFACE -ffp-contract=off -fno-fast-math -fno-math-errno)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  target_compile_options(kavelmor_floating_point INTERFACE -msse2 -mfpmath=sse)
endif()

# How the module's code is compiled for the Windows module file.
# - The host calls the module with whatever stack its own compiler keeps: a host built by another
#   compiler than ours aligns it to 4 bytes only. The module assumes no more (this compiler would
#   realign only because -msse2 happens to switch -mstackrealign on): a function that needs 16-byte
#   alignment for its SSE2 operands realigns its own frame. check_module_file.sh scans the DLL for a
#   16-byte stack operand in a function that does not.
# - The module neither throws nor catches, so its code carries no unwind tables.
add_library(kavelmor_windows_code INTERFACE)
if(WIN32)
  target_compile_options(kavelmor_windows_code INTERFACE -mincoming-stack-boundary=2 -fno-exceptions
                                                         -fno-asynchronous-unwind-tables)
endif()

# How this project's 32-bit Windows DLLs are linked (the module file, and the DLLs made for the
# loader's tests): the runtime linked in statically, so that they need nothing but system DLLs; no
# auto-import and no runtime pseudo-relocations (an import that would need one is a link error).
set(KAVELMOR_WINDOWS_LINK_OPTIONS -static -static-libgcc -static-libstdc++ -Wl,--disable-auto-import
                                  -Wl,--disable-runtime-pseudo-reloc)

# kavelmor_module_library(NAME SOURCES...): one layer of the module, a static library whose code
# ends up in the module file: position-independent, symbols hidden, IEEE doubles, the ABI header.
function(kavelmor_module_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC kavelmor_abi kavelmor_floating_point PRIVATE kavelmor_windows_code)
endfunction()
