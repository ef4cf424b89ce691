# Configures and builds a shared-library copy of the project, without tests or
# sanitizers, then runs the install check on it and leaves the install tree
# for the ctypes test.
#
# Variables: PROJECT_DIR, SHARED_WORK, WERROR, and those of install_check.cmake
# that describe the compilers and the system.

set(shared_build "${SHARED_WORK}/build")
file(REMOVE_RECURSE "${SHARED_WORK}")
set(cross_flags "")
if(TOOLCHAIN_FILE)
  set(cross_flags "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${shared_build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" ${cross_flags} -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DZPK_BUILD_TESTS=OFF "-DZPK_WERROR=${WERROR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the shared build failed:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${shared_build}" --parallel 2
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the shared build failed:\n${out}")
endif()

set(BUILD_DIR "${shared_build}")
set(WORK_DIR "${SHARED_WORK}/check")
set(SHARED ON)
set(KEEP ON)
set(CXX_FLAGS "")
set(LINK_FLAGS "")
if(WINDOWS)
  # The C++ consumers link MinGW's C++ runtime and thread library statically,
  # as tests/cli does, but the codec through its import library, which
  # -static would refuse.
  set(LINK_FLAGS "-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic")
endif()
set(C_FLAGS "")
include("${SOURCE_DIR}/install_check.cmake")
