// Runs alone in its own program, so that it sees the module exactly as its load left it.
#include <gtest/gtest.h>

#include "module/module_globals.h"
#include "shading/shadow_random_test_hooks.h"

TEST(FreshlyLoadedModule, HoldsNoServicesAndTimeZero) {
  EXPECT_EQ(gGlobalLookup, nullptr);
  EXPECT_EQ(gItemInfo, nullptr);
  EXPECT_EQ(gLightInfo, nullptr);
  EXPECT_EQ(gObjectInfo, nullptr);
  EXPECT_EQ(gImageList, nullptr);
  EXPECT_EQ(gSurfaceFunctions, nullptr);
  EXPECT_EQ(gBackdropInfo, nullptr);
  EXPECT_EQ(gPanelFunctions, nullptr);
  EXPECT_EQ(gRenderTime, 0.0);
}

TEST(FreshlyLoadedModule, DrawsTheKnownSequenceFirst) {
  EXPECT_EQ(nextRandomDrawIndex(), 0u);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int draw : expected) EXPECT_EQ(nextRandom(), draw);
}
