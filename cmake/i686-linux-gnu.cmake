# A 32-bit x86 build with Debian's cross compiler (the g++-i686-linux-gnu package): the programs
# as the flashing medium carries them to PCs without long mode, and the test suite, run on this
# machine (an x86-64 kernel runs 32-bit programs). Everything is linked statically, since the
# machine has no 32-bit C library of its own to load at run time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--gc-sections")
# Each function and object in a section of its own, so that the link leaves out what no program
# calls (the medium's romwrite, stripped: 2.1 MB, against 2.7 MB without).
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
# The 64-bit machine's libraries and package files are no use to this build: only the cross
# toolchain's own folder is searched for libraries, and pkg-config sees no 64-bit .pc file.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/i686-linux-gnu/lib/pkgconfig)
# No debug information in the everyday configuration: this build runs the tests and gives the
# medium its stripped romwrite, and builds in two thirds of the time without it.
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -DNDEBUG" CACHE STRING "Flags of the RelWithDebInfo build")
