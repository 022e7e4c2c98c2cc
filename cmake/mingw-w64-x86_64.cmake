# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread and
# std::mutex exist). Libraries are taken only from the MinGW root and from CMAKE_PREFIX_PATH; programs
# run at build time are the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SONGCRATE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SONGCRATE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SONGCRATE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SONGCRATE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SONGCRATE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable that needs no MinGW runtime DLL beside it, on Windows as under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
