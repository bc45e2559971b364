#include "pe_loader/foreign_call.h"

#include <atomic>

// kavelmorForeignCallWords(routine, words, count, misalignment), cdecl:
//   8(%ebp) routine, 12(%ebp) words, 16(%ebp) count, 20(%ebp) misalignment.
// The argument area lies below the caller's frame: ((ESP - 4 × count - 16) & -16) + misalignment, so
// it never reaches the saved registers. ESP is restored from EBP afterwards, so a stdcall routine
// that pops its own arguments is fine too, and st(0) / EDX:EAX pass through untouched.
__asm__(R"(
    .text
    .p2align 4
    .globl kavelmorForeignCallWords
    .hidden kavelmorForeignCallWords
    .type kavelmorForeignCallWords, @function
    .globl kavelmorForeignCallDouble
    .hidden kavelmorForeignCallDouble
    .type kavelmorForeignCallDouble, @function
kavelmorForeignCallWords:
kavelmorForeignCallDouble:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    leal 0(,%ecx,4), %eax
    movl %esp, %edx
    subl %eax, %edx
    subl $16, %edx
    andl $-16, %edx
    addl 20(%ebp), %edx
    movl %edx, %esp
    movl 12(%ebp), %esi
    movl %esp, %edi
    cld
    rep movsl
    call *8(%ebp)
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
    .size kavelmorForeignCallWords, . - kavelmorForeignCallWords
    .size kavelmorForeignCallDouble, . - kavelmorForeignCallDouble
)");

namespace {
std::atomic<unsigned long> callsAt[4];
}  // namespace

std::uint32_t nextForeignMisalignment() {
  thread_local std::uint32_t turn = 0;
  const std::uint32_t index = turn++ % 4;
  callsAt[index].fetch_add(1, std::memory_order_relaxed);
  return index * 4;
}

std::array<unsigned long, 4> foreignCallsByMisalignment() {
  return {callsAt[0].load(), callsAt[1].load(), callsAt[2].load(), callsAt[3].load()};
}
