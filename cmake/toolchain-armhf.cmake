# 32-bit ARM (armhf: ARMv7-A, VFPv3-D16, hard float, Thumb-2, as Debian builds
# it) cross build with Clang and Debian's :armhf -dev packages; programs of
# the build and the tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QUIB_TRIPLET arm-linux-gnueabihf)
set(QUIB_QEMU qemu-arm)
set(QUIB_CROSS_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-clang-cross.cmake)
