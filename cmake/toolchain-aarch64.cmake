# Cross build for Linux on 64-bit Arm with Debian's aarch64-linux-gnu tool chain. The libraries
# come from Debian multiarch (the :arm64 packages), installed in /usr/lib/aarch64-linux-gnu next
# to the host's; the tests run under the qemu-aarch64 user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAVRION_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAVRION_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAVRION_CROSS_TRIPLET}-g++)

# Multiarch: libraries, CMake packages and arch-specific headers live under the triplet's own
# folders of the host root, so only those may be searched for libraries, never the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${TAVRION_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRION_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config hints (FindEXPAT asks it) must describe the target's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAVRION_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
# The host's x86-64 folders must not satisfy a search.
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake)

# Test programs (and gtest_discover_tests' listing) run through the emulator; -L points its
# loader at the cross C library. The multiarch packages bring a second arm64 C library (in
# /lib/aarch64-linux-gnu, which the loader searches first) of another build than the cross
# loader: the library path keeps loader, C library and C++ library of one build together, as
# a mixed pair deadlocks threaded programs.
find_program(TAVRION_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRION_QEMU_AARCH64} -L /usr/${TAVRION_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${TAVRION_CROSS_TRIPLET}/lib)
