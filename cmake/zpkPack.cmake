# The command behind zpk_pack (zpkConfig.cmake), run as cmake -P at build
# time: packs INPUT into OUTPUT with the zpk command ZPK at LEVEL (empty: the
# standard packer). Quiet, so that a build shows one line per file, unless
# the build is verbose: VERBOSE_BUILD (CMAKE_VERBOSE_MAKEFILE where the
# project was configured) or VERBOSE in the environment (make VERBOSE=1,
# cmake --build -v with Makefiles, VERBOSE=1 cmake --build or VERBOSE=1
# ninja with Ninja, whose -v a command cannot see). When zpk fails, its
# file-name and error lines are in the log, OUTPUT is removed, so that no
# half-made target is taken as up to date, and the build stops.

if(VERBOSE_BUILD OR NOT "$ENV{VERBOSE}" STREQUAL "")
  set(quiet 0)
else()
  set(quiet 1)
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "ZPK_QUIET=${quiet}" "ZPK_LEVEL=${LEVEL}" "${ZPK}" e "${INPUT}" "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "zpk could not pack ${INPUT} (status ${status})")
endif()
