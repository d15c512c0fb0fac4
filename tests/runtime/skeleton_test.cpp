#include <gtest/gtest.h>

// Keeps the test tree non-empty until the modules bring their own tests.
TEST(Skeleton, Builds) { SUCCEED(); }
