// Points in a conversion where a test can hold the program, to signal it exactly there: the
// program stops itself (SIGSTOP) at the first pass of the point that the environment variable
// TAVRION_TEST_STOP_AT names, and goes on when it is continued (SIGCONT). Without the variable,
// as for every user, a point does nothing.
#pragma once

// Main thread only.
void stopPointPass(const char* point);
