# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix-thread flavour, which has std::thread).
#
# With SONGCRATE_MINGW_PREFIX set to the prefix scripts/mingw-deps.sh prints, libraries, CMake packages and
# pkg-config files are taken from that prefix only, never from the build machine; pkg-config answers with the
# flags of a static link.
set(CMAKE_SYSTEM_NAME Windows)
# AMD64 is what Windows itself reports; libjpeg-turbo picks its x86-64 SIMD code from it.
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(SONGCRATE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SONGCRATE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SONGCRATE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SONGCRATE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SONGCRATE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SONGCRATE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects read this file again but see only the variables listed here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SONGCRATE_MINGW_PREFIX)
if(NOT SONGCRATE_MINGW_PREFIX AND DEFINED ENV{SONGCRATE_MINGW_PREFIX})
  set(SONGCRATE_MINGW_PREFIX "$ENV{SONGCRATE_MINGW_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${SONGCRATE_MINGW_TRIPLE})
if(SONGCRATE_MINGW_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SONGCRATE_MINGW_PREFIX}")
  set(ENV{PKG_CONFIG_LIBDIR} "${SONGCRATE_MINGW_PREFIX}/lib/pkgconfig:${SONGCRATE_MINGW_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments pkg-config is always given")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no MinGW runtime DLL beside it, on Windows as under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
