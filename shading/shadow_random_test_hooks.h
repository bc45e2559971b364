// Where the random sequence stands, for the tests and benchmarks that walk it or count what threads
// took from it; the module's own code reserves whole blocks (shadow_random.h) and uses none of this.
#pragma once

#include <cstdint>

#include "shading/shadow_random.h"

// One draw from the calling thread's part of the sequence, 0 ... 32767: the generator's own step.
int nextRandom();

// Where the calling thread's next draw lies in the sequence: the index of the draw a block reserved
// now begins with, provided no other thread takes a chunk before it.
std::uint32_t nextRandomDrawIndex();

// Where the calling thread stands in its chunk: its next draw and the end of the chunk (the two are
// equal when it has none left). A block reserved between two readings took its draws from the first
// `next` on; if it did not fit before the first `end`, it took that rest, then the draws that did
// not fit from the start of the chunk it took next: those just before the second `next`.
struct RandomChunkPosition {
  std::uint32_t next;
  std::uint32_t end;
};
RandomChunkPosition randomChunkPosition();

// How many draws have been handed out to threads since load, in whole chunks, mod 2^32.
std::uint32_t randomDrawsHandedOut();
