# Cross build for 64-bit Windows with the mingw-w64 toolchain (posix thread model, so std::thread
# works), statically linked: the programs need no runtime DLLs beside them.
#
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64.cmake
#
# Test programs run under Wine: scripts/wine-run.sh is the emulator, with a private 64-bit Wine
# prefix in the build tree (created on first use).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORDEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORDEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORDEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KORDEX_MINGW_PREFIX}-windres)

# Only the cross environment's headers and libraries; programs (generators, scripts) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KORDEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs to ship: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Header-only packages of the host that the cross build may use (their host package configurations
# would put the host's /usr/include on the include path).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)

# ctest runs the .exe files under Wine, in a prefix of this build tree.
get_filename_component(KORDEX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(KORDEX_WINE_DIR ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORDEX_WINE_RUN} ${KORDEX_WINE_DIR})
