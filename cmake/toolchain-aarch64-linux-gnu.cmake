# Cross build for 64-bit Arm Linux with Debian's aarch64 toolchain (g++-aarch64-linux-gnu) and
# the arm64 libraries installed through multiarch (/usr/lib/aarch64-linux-gnu). Binaries that the
# build or CTest runs go through qemu-user, started explicitly (no binfmt registration needed).
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Tests that inspect the built libraries use these; the host's tools may not know the target.
find_program(CMAKE_NM aarch64-linux-gnu-nm REQUIRED)
find_program(CMAKE_READELF aarch64-linux-gnu-readelf REQUIRED)
find_program(CMAKE_OBJDUMP aarch64-linux-gnu-objdump REQUIRED)

# The target's loader and libraries live in the host tree (/lib/ld-linux-aarch64.so.1,
# /usr/lib/aarch64-linux-gnu), so qemu runs without a prefix of its own: with -L (or
# QEMU_LD_PREFIX) on the cross toolchain's /usr/aarch64-linux-gnu, multithreaded OpenCV hangs.
# The environment, LD_LIBRARY_PATH included, reaches the guest's loader unchanged.
find_program(DREF_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DREF_QEMU_AARCH64})

# Headers, libraries and package files come from the target's multiarch folders only; programs
# (pkg-config, the emulator, the binutils above) from the host.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PATH /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu
                      /usr/lib/x86_64-linux-gnu/cmake /usr/include/x86_64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
