# 64-bit ARM (aarch64) cross build with Clang and Debian's :arm64 -dev packages
# (multiarch); programs of the build and the tests run under qemu-aarch64.
# Clang, not g++-aarch64-linux-gnu: Debian's cross g++ conflicts with
# g++-multilib, which the m32 preset needs on the same machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUIB_TRIPLET aarch64-linux-gnu)
set(QUIB_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-cross.cmake)
