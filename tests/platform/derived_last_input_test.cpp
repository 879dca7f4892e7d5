// The last input derived from "idle after T" and "resumed" reports.
#include "linux/derived_last_input.hpp"

#include <gtest/gtest.h>

namespace pendulite {
namespace {

constexpr std::uint32_t kT = 1000;

TEST(DerivedLastInput, NothingIsKnownBeforeWatchingOrAfterItEnds) {
  DerivedLastInput input(kT);
  EXPECT_FALSE(input.last_input(5000));
  input.started();
  EXPECT_EQ(input.last_input(5000), 5000U);
  input.stopped();
  EXPECT_FALSE(input.last_input(6000));
}

TEST(DerivedLastInput, AnIdleStretchIsMeasuredFromItsTrueStart) {
  DerivedLastInput input(kT);
  input.started();
  input.idled(10'000);
  EXPECT_EQ(input.last_input(10'000), 9000U);
  EXPECT_EQ(input.last_input(200'000), 9000U) << "stays put however long the stretch lasts";
  input.idled(50'000);
  EXPECT_EQ(input.last_input(200'000), 9000U) << "a repeated report does not restart the stretch";
  input.resumed();
  EXPECT_EQ(input.last_input(200'500), 200'500U);
}

TEST(DerivedLastInput, TheTickMayWrapAroundDuringAStretch) {
  DerivedLastInput input(kT);
  input.started();
  input.idled(500);  // less than T after the wrap: the last input lies before it
  const std::uint32_t now = 130'000;
  EXPECT_EQ(now - *input.last_input(now), 130'000U - 500U + kT);
}

}  // namespace
}  // namespace pendulite
