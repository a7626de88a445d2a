# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for
# std::thread); the tests run under wine through CTest.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUARVEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUARVEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUARVEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUARVEL_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUARVEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: no toolchain DLL has to be found at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QUARVEL_WINE wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(QUARVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test.sh;${QUARVEL_WINE}")
endif()
