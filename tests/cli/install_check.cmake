# Installs the build tree into a scratch DESTDIR and checks what lands there:
# the command and its man page, the library, its headers, the CMake package and
# the pkg-config file. Then a tiny consumer project finds the package with
# find_package(zpk), builds and runs; and one compile goes through pkg-config.
#
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR (tests/cli), CXX, CXX_FLAGS,
# LINK_FLAGS, LIBDIR, GENERATOR.

set(dest "${WORK_DIR}/dest")
set(prefix "/opt/zpk")
set(root "${dest}${prefix}")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("${CMAKE_COMMAND}" -E env "DESTDIR=${dest}"
    "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(f
    bin/zpk
    share/man/man1/zpk.1
    ${LIBDIR}/libzpkcodec.a
    include/zpk/codec.h include/zpk/channel.h include/zpk/format.h include/zpk/version.h
    ${LIBDIR}/cmake/zpk/zpkConfig.cmake
    ${LIBDIR}/cmake/zpk/zpkConfigVersion.cmake
    ${LIBDIR}/cmake/zpk/zpkTargets.cmake
    ${LIBDIR}/pkgconfig/zpk.pc)
  if(NOT EXISTS "${root}/${f}")
    message(FATAL_ERROR "not installed: ${prefix}/${f}")
  endif()
endforeach()
if(EXISTS "${root}/bin/zpkcodec" OR EXISTS "${root}/include/zpk/zpk32.cpp")
  message(FATAL_ERROR "stray files installed")
endif()

# The installed command runs: banner and usage, status 0.
run("${root}/bin/zpk")
if(NOT run_output MATCHES "Usage: ZPK command <input> <output>")
  message(FATAL_ERROR "installed zpk printed:\n${run_output}")
endif()

# find_package(zpk) from a separate project.
set(consumer_build "${WORK_DIR}/consumer")
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/consumer" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${root}" "-DCMAKE_CXX_COMPILER=${CXX}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("${CMAKE_COMMAND}" --build "${consumer_build}")
run("${consumer_build}/consumer")
message(STATUS "consumer: ${run_output}")

# pkg-config, where it exists.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${root}/${LIBDIR}/pkgconfig")
  run("${PKG_CONFIG}" --cflags --libs zpk)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
  run("${CXX}" ${cxx_flags} "${SOURCE_DIR}/consumer/main.cpp" ${flags} -o "${WORK_DIR}/pc_consumer")
  run("${WORK_DIR}/pc_consumer")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
