// Points in a conversion where a test can hold the program, to signal it exactly there: the
// program stops itself (SIGSTOP) at the first pass of the point that the environment variable
// TAVRION_TEST_STOP_AT names, and goes on when it is continued (SIGCONT).
//
// Only the tests' own build of the program has them (TAVRION_STOP_POINTS, see CMakeLists.txt):
// a program that stops itself on a variable would hang under cron or a service with nobody to
// continue it, and the shipped program pays nothing for them on any record.
#pragma once

#ifdef TAVRION_STOP_POINTS

// The point asked for; null when none is, or once it was passed. Read once, at start-up.
extern const char* stopPointWanted;

// Stops the program when point is the one asked for. Main thread only.
void stopPointReached(const char* point);

inline void stopPointPass(const char* point) {
  if (stopPointWanted != nullptr) stopPointReached(point);
}

#else

inline void stopPointPass(const char*) {}

#endif
