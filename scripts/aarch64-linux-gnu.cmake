# The aarch64 wheels, cross-built on an x86_64 Debian (scripts/wheel aarch64): its cross
# compiler, and the arm64 libraries installed beside the host's (Debian multiarch, from
# PELORIX_WHEEL_ARCHS=aarch64 scripts/setup), found under /usr/lib/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
