# Provides GTest::gtest and GTest::gtest_main (and GTest::gmock, GTest::gmock_main).
#
# A GoogleTest installed for the host was compiled by the host's compiler against its standard
# library; a cross build for Windows or a build against libc++ cannot link it. Those builds
# compile GoogleTest from its sources (Debian's googletest package) with their own toolchain.

if(CMAKE_CROSSCOMPILING OR CMAKE_CXX_FLAGS MATCHES "-stdlib=libc\\+\\+")
    set(pradelix_gtest_default ON)
else()
    set(pradelix_gtest_default OFF)
endif()
option(PRADELIX_GTEST_FROM_SOURCE "Build GoogleTest from source with this project's toolchain"
       ${pradelix_gtest_default})
set(PRADELIX_GTEST_SOURCE_DIR "/usr/src/googletest"
    CACHE PATH "GoogleTest sources, used when PRADELIX_GTEST_FROM_SOURCE is ON")

if(NOT PRADELIX_GTEST_FROM_SOURCE)
    find_package(GTest REQUIRED)
    return()
endif()

if(NOT EXISTS "${PRADELIX_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${PRADELIX_GTEST_SOURCE_DIR} "
                        "(install Debian's googletest package or set PRADELIX_GTEST_SOURCE_DIR)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# With MSVC, link the C runtime the way this project does (as a DLL), not GoogleTest's default.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${PRADELIX_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main gmock gmock_main)
    if(TARGET ${library} AND NOT TARGET GTest::${library})
        add_library(GTest::${library} ALIAS ${library})
    endif()
endforeach()
