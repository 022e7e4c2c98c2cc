# The Windows check: every module that needs none of curl, libzip, libvips, TagLib and OpenSSL, with its
# tests, in one test executable (one wine start-up), plus the small program the process tests start.
# utf8proc's one C file is compiled here from the source folder given in UTF8PROC_SOURCE_DIR.
if(NOT WIN32)
  message(FATAL_ERROR "The Windows check builds for Windows: configure with cmake/mingw-w64-x86_64.cmake")
endif()
set(UTF8PROC_SOURCE_DIR "" CACHE PATH "Folder holding utf8proc.c and utf8proc.h")
set(SONGCRATE_GOOGLETEST_SOURCE_DIR "/usr/src/googletest/googletest" CACHE PATH "GoogleTest's source folder")
if(NOT EXISTS "${UTF8PROC_SOURCE_DIR}/utf8proc.c")
  message(FATAL_ERROR "UTF8PROC_SOURCE_DIR must name utf8proc's source folder")
endif()

enable_language(C)
enable_language(RC)

add_library(utf8proc STATIC ${UTF8PROC_SOURCE_DIR}/utf8proc.c)
target_include_directories(utf8proc SYSTEM PUBLIC ${UTF8PROC_SOURCE_DIR})
target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(utf8proc PRIVATE -w)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${SONGCRATE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# nlohmann-json is headers only: Debian's copy serves the cross-build, seen through a folder of its own so
# that no other host header gets in.
set(SONGCRATE_NLOHMANN_JSON_HEADERS "/usr/include/nlohmann" CACHE PATH "nlohmann-json's header folder")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
file(CREATE_LINK ${SONGCRATE_NLOHMANN_JSON_HEADERS} ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)

file(GLOB SONGCRATE_CHECK_PLATFORM_SOURCES CONFIGURE_DEPENDS src/platform/*_win32.cpp)
add_library(songcrate_check_core STATIC
  ${SONGCRATE_CHECK_PLATFORM_SOURCES}
  src/platform/command_line.cpp
  src/platform/file_names.cpp
  src/platform/folder_claim.cpp
  src/platform/long_path.cpp
  src/platform/process_output.cpp
  src/platform/process_shared.cpp
  src/base/json_text.cpp
  src/base/text.cpp
  src/common/console.cpp
  src/common/files.cpp
  src/pack/game_folder.cpp
  src/pack/naming.cpp
  src/pack/song_files.cpp
  src/audio/amplitude.cpp)
target_include_directories(songcrate_check_core PUBLIC src)
target_include_directories(songcrate_check_core SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/json-include)
target_link_libraries(songcrate_check_core PUBLIC utf8proc shell32 ole32 advapi32 bcrypt)

# Started by the process tests: echoes its arguments, exits with a status, or starts a process tree; and
# by the console test, which watches the program's console output in a pseudo console.
add_executable(songcrate_test_child tests/support/windows_child.cpp)
target_link_libraries(songcrate_test_child PRIVATE songcrate_check_core)
target_link_options(songcrate_test_child PRIVATE -municode)

add_executable(songcrate_windows_tests
  tests/base/json_text_test.cpp
  tests/audio/amplitude_test.cpp
  tests/base/text_test.cpp
  tests/pack/game_folder_test.cpp
  tests/pack/naming_test.cpp
  tests/platform/command_line_test.cpp
  tests/platform/folder_claim_test.cpp
  tests/platform/terminal_windows_test.cpp
  tests/platform/home_test.cpp
  tests/platform/local_time_test.cpp
  tests/platform/long_path_test.cpp
  tests/platform/process_test.cpp
  tests/platform/process_windows_test.cpp
  tests/platform/registry_test.cpp
  tests/platform/sha256_test.cpp
  tests/support/captured_output.cpp
  tests/support/environment.cpp
  tests/support/files.cpp
  windows/songcrate.rc)
target_include_directories(songcrate_windows_tests PRIVATE tests)
# The console-run helper's header names the programs it starts; the check holds no console run.
target_compile_definitions(songcrate_windows_tests PRIVATE SONGCRATE_EXE="")
# The pseudo console's functions (Windows 10 1809 and later) for the console test.
target_compile_definitions(songcrate_windows_tests PRIVATE NTDDI_VERSION=0x0A000006)
target_link_libraries(songcrate_windows_tests PRIVATE songcrate_check_core gtest gtest_main)
add_dependencies(songcrate_windows_tests songcrate_test_child)
