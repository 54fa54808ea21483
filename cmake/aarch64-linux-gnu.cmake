# Cross toolchain: Debian's aarch64-linux-gnu GCC, with the arm64 libraries
# that multiarch installs beside the build machine's own (libcrypto.a and
# libz.a in /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_ASM_COMPILER ${triple}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
# Only the target's libraries and packages: the build machine's x86-64 ones
# in /usr/lib/x86_64-linux-gnu must never be found.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)

# Programs of the target, tests among them, run under qemu-user: directly
# through this emulator, and the children they start through the
# binfmt_misc registration scripts/setup makes.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
