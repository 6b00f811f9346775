# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64-posix).
# Programs are linked statically, so they need no MinGW DLLs beside them, and CTest runs them
# under Wine:
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DPRADELIX_QT_MINGW_PREFIX=<the prefix of tools/qt-mingw.sh> \
#         -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
#
# PRADELIX_QT_MINGW_PREFIX names a Qt built for this toolchain (tools/qt-mingw.sh); without it,
# or before that Qt is installed, only the conversion core and pradelix-convert are built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PRADELIX_MINGW_TRIPLE x86_64-w64-mingw32)
# The "-posix" compilers use the POSIX thread model, which std::thread and std::mutex need.
set(CMAKE_C_COMPILER ${PRADELIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PRADELIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PRADELIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PRADELIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Qt lies outside the target's root, so its prefix becomes a root of its own. Packages are
# searched from its lib/cmake folder: a prefix path equal to a root path would be rerooted onto
# itself (/opt/qt/opt/qt), as Qt's own qt.toolchain.cmake notes.
if(PRADELIX_QT_MINGW_PREFIX)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${PRADELIX_QT_MINGW_PREFIX}")
    list(PREPEND CMAKE_PREFIX_PATH "${PRADELIX_QT_MINGW_PREFIX}/lib/cmake")
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(PRADELIX_WINE wine)
if(PRADELIX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PRADELIX_WINE})
endif()
