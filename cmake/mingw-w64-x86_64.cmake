# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which std::thread and
# std::mutex need) and runs the programs the build and ctest start under wine:
#
#     cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (zav_mingw x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${zav_mingw}-gcc-posix)
set (CMAKE_CXX_COMPILER ${zav_mingw}-g++-posix)
set (CMAKE_RC_COMPILER ${zav_mingw}-windres)

set (CMAKE_FIND_ROOT_PATH /usr/${zav_mingw})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in, so that a program runs without MinGW's DLLs beside it.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# wine64 itself, not Debian's wine script, which warns on every start that wine32 is missing. The prefix is
# the build's own, made on first start; its debugger and its messages are off, and so are the .NET and HTML
# engines, whose absence would otherwise open a dialog.
find_program (ZAV_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)

if (ZAV_WINE64)
    set (CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
                                       WINEDLLOVERRIDES=mscoree,mshtml=,winedbg.exe=d ${ZAV_WINE64})
endif()
