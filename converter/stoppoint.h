// Points in a conversion where a test can hold the program, to signal it exactly there: the
// program stops itself (SIGSTOP) at the first pass of the point that the environment variable
// TAVRION_TEST_STOP_AT names, and goes on when it is continued (SIGCONT). Without the variable,
// as for every user, a point does nothing.
#pragma once

// The point asked for; null when none is, or once it was passed. Read once, at start-up.
extern const char* stopPointWanted;

// Stops the program when point is the one asked for. Main thread only.
void stopPointReached(const char* point);

// Passed for every record: a load and a branch unless a test asks for a point.
inline void stopPointPass(const char* point) {
  if (stopPointWanted != nullptr) stopPointReached(point);
}
