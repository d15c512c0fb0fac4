// Command-line scanner exported under the C library's names.
//
// The program carries its own getopt family so that every platform scans options the same way
// and so that long-option names ending in '*' can stand for a whole family of options
// ("--muxtp-can2=010#3:4:5:6" matches the record "muxtp-can*" and delivers the whole text
// "muxtp-can2=010#3:4:5:6" as its value).
//
// The declarations match the C library's letter for letter, so this header may be combined with
// <unistd.h> and <getopt.h> in one translation unit. The long-option record is the C library's
// `struct option` (name, has_arg, flag, val); include <getopt.h> to build records.
#pragma once

struct option;

extern "C" {

// Index of the next argument to scan; storing 0 restarts the scanner on a new argument vector.
extern int optind;
// Value of the option just returned, or null.
extern char* optarg;
// Non-zero: the scanner prints its messages through warnx (unless the option string starts
// with ':').
extern int opterr;
// Option character of the last error; 0 for long-option errors.
extern int optopt;

int getopt(int argc, char* const* argv, const char* optstring) noexcept;
int getopt_long(int argc, char* const* argv, const char* optstring, const struct option* longopts,
                int* longindex) noexcept;
int getopt_long_only(int argc, char* const* argv, const char* optstring,
                     const struct option* longopts, int* longindex) noexcept;

}  // extern "C"

// Value modes of a long-option record (the C library's no_argument, required_argument and
// optional_argument).
enum cGetoptValueMode_t : int {
  getoptNoValue = 0,
  getoptRequiredValue = 1,
  getoptOptionalValue = 2,
};
