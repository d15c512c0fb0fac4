# What a GoogleTest program prints when every test it ran skipped: none passed, the skipped ones
# are listed, and nothing follows the list. A failed test is listed behind the skipped ones, and
# CTest takes a matching skip pattern over the program's exit code: a pattern that matched a run
# with failures (or one where no test passed because all failed) would report them as skips.
set(TAVRION_GTEST_ALL_SKIPPED
    "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [^\n]*\n(\\[  SKIPPED \\] [^\n]*\n)*$")
