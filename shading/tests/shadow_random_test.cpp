#include "shading/shadow_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "shading/shadow_random_test_hooks.h"
#include "testing/shadow_reference.h"

namespace {

std::uint32_t stepped(std::uint32_t state, int steps) {
  for (int i = 0; i < steps; ++i) state = state * 214013u + 2531011u;
  return state;
}

TEST(ShadowRandom, TheReferenceSequenceStartsWithTheKnownDraws) {
  EXPECT_EQ(referenceDraws(5), (std::vector<int>{41, 18467, 6334, 26500, 19169}));
}

TEST(ShadowRandom, JumpAheadAgreesWithStepping) {
  std::uint32_t state = 1;
  for (std::uint32_t draws = 0; draws <= 5000; ++draws) {
    ASSERT_EQ(randomStateAfter(draws), state) << draws << " draws";
    state = stepped(state, 1);
  }
  const std::uint32_t far[] = {123456789u, 0x80000000u, 0xFFFFF000u};
  for (std::uint32_t start : far) {
    EXPECT_EQ(randomStateAfter(start + 1000u), stepped(randomStateAfter(start), 1000)) << start;
  }
}

TEST(ShadowRandom, AdvancingAStateAgreesWithStepping) {
  for (std::uint32_t state : {1u, 12345u, 0xFFFFFFFFu}) {
    for (std::uint32_t draws : {0u, 1u, 2u, 75u, 4096u, 123457u}) {
      EXPECT_EQ(randomStateAdvanced(state, draws), stepped(state, static_cast<int>(draws))) << state << ", " << draws;
    }
  }
}

TEST(ShadowRandom, TheCountWrapsWithTheSequence) {
  // The generator's period is 2^32, so counting draws mod 2^32 loses nothing.
  EXPECT_EQ(stepped(randomStateAfter(0xFFFFFFFFu), 1), randomStateAfter(0));
  EXPECT_EQ(stepped(randomStateAfter(0xFFFFFFF0u), 32), randomStateAfter(16));
}

TEST(ShadowRandom, DrawsContinueTheOneSequenceWhereverTheCountStands) {
  const std::uint32_t before = nextRandomDrawIndex();
  const std::vector<int> expected = referenceDraws(before + 10);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(nextRandom(), expected[before + i]) << "draw " << before + i;

  RandomBlock block = reserveRandomDraws(5);
  EXPECT_EQ(nextRandomDrawIndex(), before + 9) << "a block reserves all its draws at once";
  EXPECT_EQ(nextRandom(), expected[before + 9]) << "the next draw comes after the block";
  for (std::uint32_t i = 4; i < 9; ++i) EXPECT_EQ(block.next(), expected[before + i]) << "block draw " << i;
  EXPECT_EQ(nextRandomDrawIndex(), before + 10);
}

// Draws every draw of a block of `count`, a stretch at a time where the block has one (as the
// sampler does), one by one where it has not.
void drawWholeBlock(std::uint32_t count, std::vector<int>& draws) {
  RandomBlock block = reserveRandomDraws(count);
  while (count > 0) {
    const std::uint32_t stretch = count < 100 ? count : 100;
    if (block.hasStretch(stretch)) {
      std::uint32_t state = block.state();
      for (std::uint32_t i = 0; i < stretch; ++i) {
        state = stepped(state, 1);
        draws.push_back(static_cast<int>((state >> 16) & 0x7FFF));
      }
      block.tookStretch(stretch, state);
    } else {
      int drawn[100];
      block.nextInto(drawn, stretch);
      draws.insert(draws.end(), drawn, drawn + stretch);
    }
    count -= stretch;
  }
}

// A thread starts with no chunk; alone, it takes chunk after chunk of the sequence in order, so it
// draws the sequence itself, whatever the blocks' sizes and wherever they cross into a new chunk.
// One shared addition hands out at least a whole chunk.
TEST(ShadowRandom, OneThreadAloneDrawsTheSequenceInOrderAcrossChunks) {
  std::vector<int> drawn;
  std::uint32_t first = 0, handedOut = 0;
  std::thread([&] {
    first = randomDrawsHandedOut();
    ASSERT_EQ(nextRandomDrawIndex(), first) << "a new thread begins at the shared count";
    for (std::uint32_t count : {0u, 75u, 1u, 0u, 4000u, 75u, 4097u, 3u, 20003u, 8192u, 75u})
      drawWholeBlock(count, drawn);
    for (int i = 0; i < 1000; ++i) drawWholeBlock(75, drawn);
    handedOut = randomDrawsHandedOut() - first;
  }).join();

  const std::vector<int> expected = referenceDraws(first + drawn.size());
  ASSERT_EQ(drawn, std::vector<int>(expected.begin() + first, expected.end()));
  EXPECT_EQ(handedOut % kRandomChunkDraws, 0u) << "whole chunks";
  EXPECT_GE(handedOut, drawn.size());
  EXPECT_LT(handedOut, drawn.size() + kRandomChunkDraws) << "at most the last chunk is left partly unused";
  // So there was one shared addition for every kRandomChunkDraws draws or more.
  EXPECT_LE(1000 * (handedOut / kRandomChunkDraws), drawn.size());
}

// When another thread takes a chunk meanwhile, a block that does not fit the rest of this thread's
// chunk takes that rest, then continues at the start of the next chunk this thread takes.
TEST(ShadowRandom, ABlockThatDoesNotFitContinuesInTheThreadsNextChunk) {
  std::vector<int> drawn;
  RandomChunkPosition before{}, after{};
  std::thread([&] {
    reserveRandomDraws(kRandomChunkDraws - 10);  // the thread's first chunk, all but 10 draws of it
    before = randomChunkPosition();
    ASSERT_EQ(before.end - before.next, 10u);
    std::thread([] { reserveRandomDraws(1); }).join();  // another thread's chunk comes between
    drawWholeBlock(25, drawn);
    after = randomChunkPosition();
  }).join();

  ASSERT_EQ(after.next - 15, before.end + kRandomChunkDraws) << "the other thread's chunk was skipped";
  const std::vector<int> sequence = referenceDraws(after.next);
  std::vector<int> expected(sequence.begin() + before.next, sequence.begin() + before.end);
  expected.insert(expected.end(), sequence.begin() + (after.next - 15), sequence.end());
  EXPECT_EQ(drawn, expected);
}

}  // namespace
