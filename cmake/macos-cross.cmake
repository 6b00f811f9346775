# Compiles for macOS on Linux with Zig's bundled clang, macOS headers and libSystem stubs
# (tools/macos-cross.sh installs them): a compile and link check of the code that only macOS
# builds, and the release of pradelix-convert that Mac users download. There is no AppKit here,
# so no Qt and no window.
#
#   cmake -S . -B build/macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/macos-cross.cmake \
#         -DPRADELIX_MACOS_ARCH=x86_64 -DPRADELIX_GUI=OFF
#
# PRADELIX_MACOS_ARCH is x86_64 or arm64; the oldest macOS is CMAKE_OSX_DEPLOYMENT_TARGET as
# the project sets it, at least 11.0 on arm64.
set(CMAKE_SYSTEM_NAME Darwin)
if(NOT PRADELIX_MACOS_ARCH)
    set(PRADELIX_MACOS_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${PRADELIX_MACOS_ARCH})
if(PRADELIX_MACOS_ARCH STREQUAL "arm64")
    set(zig_arch aarch64)
else()
    set(zig_arch ${PRADELIX_MACOS_ARCH})
endif()

set(wrappers "${CMAKE_CURRENT_LIST_DIR}/macos-cross")
set(CMAKE_C_COMPILER "${wrappers}/${zig_arch}-macos-cc")
set(CMAKE_CXX_COMPILER "${wrappers}/${zig_arch}-macos-c++")
set(CMAKE_AR "${wrappers}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${wrappers}/ranlib" CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL llvm-install-name-tool-14 CACHE FILEPATH "")
# Zig brings its own headers and stubs: no SDK, and one architecture per build.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")

# Nothing of the host's libraries or headers may reach the target.
set(CMAKE_FIND_ROOT_PATH "${CMAKE_BINARY_DIR}/macos-root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
