# The device's processor family on a Debian host: 32-bit ARMv7-A with NEON and
# hard float, built with Debian's arm-linux-gnueabihf cross compiler. The
# libraries come from Debian's armhf packages installed through multiarch
# (dpkg --add-architecture armhf), so they sit below /usr/lib/arm-linux-gnueabihf
# and their headers in /usr/include: no separate sysroot is needed for the
# build. Programs run under qemu-arm (scripts/test-arm.sh builds and runs the
# whole suite this way).
#
#   cmake -S . -B build/arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# NEON is the device's baseline, so every file may use it (the kernels still
# check the processor at run time).
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")

# pkg-config reads the armhf .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs built here (tests, tools, test discovery) run under user-mode
# emulation with the armhf multiarch root, which is the host's own: the
# loader /lib/ld-linux-armhf.so.3 and the C and C++ runtimes come from
# libc6:armhf and libstdc++6:armhf. No "-L /usr/arm-linux-gnueabihf": that
# folder's loader belongs to the cross compiler's C library, a different
# build from the multiarch libc it would load, and forked children and
# finished threads of such a mixture crash.
find_program(KESTREL_QEMU_ARM qemu-arm)
if(KESTREL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTREL_QEMU_ARM}")
endif()

# Programs from the host, libraries and headers from the armhf multiarch folders.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
