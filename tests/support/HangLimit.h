#pragma once

// The bound of a test's wait on a condition. Every wait ends as soon as its
// condition holds, so the bound costs nothing when all is well; it only has
// to be long enough that a loaded two-core machine never reaches it while
// nothing is wrong, and short enough that a real hang still ends the test
// before the test runner's own limit.
inline constexpr int HangLimitMs = 240000;
