# Shared part of the ARM toolchain files: Clang for QUIB_TRIPLET, linked by
# binutils-QUIB_TRIPLET against the multiarch libraries under
# /usr/lib/QUIB_TRIPLET (scripts/install-deps --cross installs them).
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${QUIB_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${QUIB_TRIPLET})
set(CMAKE_C_FLAGS_INIT "${QUIB_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${QUIB_CROSS_FLAGS}")
set(CMAKE_LIBRARY_ARCHITECTURE ${QUIB_TRIPLET})
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${QUIB_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
list(APPEND CMAKE_PREFIX_PATH /usr/lib/${QUIB_TRIPLET}/cmake)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake /usr/lib/i386-linux-gnu
    /usr/lib/i386-linux-gnu/cmake)
# The target's loader is installed at its multiarch place under /.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIB_QEMU} -L /)
