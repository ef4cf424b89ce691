# The make and CMake helpers as a user meets them: the build tree installed
# into a scratch prefix, then a makefile that includes share/zpk/zpk.mk and a
# CMake project that calls zpk_pack() each pack three files. Each build must
# show one short line per packed file and none of zpk's own output; a second
# build packs nothing; after one input is touched exactly that file is packed
# again; a verbose build shows zpk's full output; a file that zpk refuses
# (fewer than 8 bytes) fails the build with its file-name and error lines in
# the log and leaves no target behind, and so does the next build. make must
# print no warning, even with --warn-undefined-variables. The packed files
# unpack to their inputs.
#
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR (tests/cli), GENERATOR, MAKE
# (empty: the makefile is skipped).

set(prefix "${WORK_DIR}/prefix")
set(zpk "${prefix}/bin/zpk")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs a build command in `dir`; out, err and rc in the caller.
function(build dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "$ ${ARGN}\n${out}${err}")
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT (rc EQUAL 0))
  message(FATAL_ERROR "cmake --install failed: ${err}")
endif()
if(NOT (EXISTS "${prefix}/share/zpk/zpk.mk"))
  message(FATAL_ERROR "share/zpk/zpk.mk is not installed")
endif()

# Three inputs, and one that zpk refuses.
function(write_inputs dir)
  file(MAKE_DIRECTORY "${dir}")
  string(REPEAT "mov eax, 1\ncall kernel_init\n" 200 kernel)
  string(REPEAT "push ebx\nloop_: jmp loop_\n" 100 shell)
  string(REPEAT "notes on the build, " 50 notes)
  file(WRITE "${dir}/kernel" "${kernel}")
  file(WRITE "${dir}/shell.asm" "${shell}")
  file(WRITE "${dir}/notes.txt" "${notes}")
  file(WRITE "${dir}/tiny" "tiny")
endfunction()

# Each packed file unpacks to its input.
function(expect_unpacks packed_dir input_dir)
  foreach(name kernel shell.asm notes.txt)
    execute_process(COMMAND "${zpk}" d "${packed_dir}/${name}.zpk" "${WORK_DIR}/back"
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT (rc EQUAL 0))
      message(FATAL_ERROR "zpk d ${name}.zpk failed")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/back" "${input_dir}/${name}"
                    RESULT_VARIABLE rc)
    if(NOT (rc EQUAL 0))
      message(FATAL_ERROR "${name}.zpk does not unpack to ${name}")
    endif()
  endforeach()
endfunction()

# The log of a refused file: zpk's file-name lines and error line.
function(expect_refusal_logged log input_name)
  string(FIND "${log}" "Input file name  : ${input_name}\nOutput file name : " names)
  string(FIND "${log}" "\nERROR: File reading error, or file too small!\n" error)
  if(NOT (names GREATER_EQUAL 0 AND error GREATER names))
    message(FATAL_ERROR "the log lacks zpk's file-name and error lines:\n${log}")
  endif()
  string(FIND "${log}" "COMPRESSING:" heading)
  if(NOT (heading EQUAL -1))
    message(FATAL_ERROR "a quiet build printed zpk's progress:\n${log}")
  endif()
endfunction()

# Makes `file` newer than everything packed so far: touched again until the
# file system dates it after each packed file, which takes one step of its
# timestamps (nanoseconds to a second, by file system), rather than a fixed
# wait as long as the coarsest of them.
function(touch_later file)
  file(GLOB packed "${WORK_DIR}/make/*.zpk" "${WORK_DIR}/cmake-build/*.zpk")
  foreach(try RANGE 300)
    file(TOUCH "${file}")
    execute_process(COMMAND sh -c [[f=$1; shift; for o; do [ "$f" -nt "$o" ] || exit 1; done]]
                            sh "${file}" ${packed}
                    RESULT_VARIABLE newer)
    if(newer EQUAL 0)
      return()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.01)
  endforeach()
  message(FATAL_ERROR "${file} is not dated after the packed files")
endfunction()

# ---------------------------------------------------------------------------
# make with zpk.mk.
if(NOT MAKE)
  message(STATUS "no make: the makefile is skipped")
else()
  set(dir "${WORK_DIR}/make")
  write_inputs("${dir}")
  file(COPY "${SOURCE_DIR}/helpers/Makefile" DESTINATION "${dir}")
  set(make "${MAKE}" --no-print-directory --warn-undefined-variables "PREFIX=${prefix}")

  build("${dir}" ${make})
  if(NOT (rc EQUAL 0))
    message(FATAL_ERROR "make failed")
  endif()
  if(NOT (out STREQUAL "  ZPK     kernel.zpk\n  ZPK     shell.asm.zpk\n  ZPK     notes.txt.zpk\n"))
    message(FATAL_ERROR "make's first build did not print one line per file")
  endif()
  if(NOT (err STREQUAL ""))
    message(FATAL_ERROR "make printed on standard error: ${err}")
  endif()
  expect_unpacks("${dir}" "${dir}")

  build("${dir}" ${make})
  if(NOT (rc EQUAL 0 AND NOT out MATCHES "ZPK" AND err STREQUAL ""))
    message(FATAL_ERROR "a second make packed again")
  endif()

  touch_later("${dir}/shell.asm")
  build("${dir}" ${make})
  if(NOT (rc EQUAL 0 AND out STREQUAL "  ZPK     shell.asm.zpk\n" AND err STREQUAL ""))
    message(FATAL_ERROR "after touching shell.asm make did not pack exactly it again")
  endif()

  touch_later("${dir}/kernel")
  build("${dir}" ${make} V=1)
  if(NOT (rc EQUAL 0 AND out MATCHES "ZPK_QUIET=0 ZPK_LEVEL='' [^\n]*/bin/zpk e 'kernel' 'kernel.zpk'\n" AND out MATCHES "\nCOMPRESSING:\n" AND out MATCHES "\nDone: 5600 => " AND err STREQUAL ""))
    message(FATAL_ERROR "make V=1 did not show the command and zpk's full output")
  endif()

  touch_later("${dir}/notes.txt")
  build("${dir}" ${make} ZPK_LEVEL=5)
  if(NOT (rc EQUAL 0 AND out STREQUAL "  ZPK     notes.txt.zpk\n" AND err STREQUAL ""))
    message(FATAL_ERROR "make ZPK_LEVEL=5 failed")
  endif()
  expect_unpacks("${dir}" "${dir}")

  # The same build again: the failure, and its reason, again.
  foreach(attempt first second)
    build("${dir}" ${make} tiny.zpk)
    if(NOT (NOT rc EQUAL 0))
      message(FATAL_ERROR "make packed a file of 4 bytes (${attempt} build)")
    endif()
    if(NOT (out MATCHES "^  ZPK     tiny.zpk\n"))
      message(FATAL_ERROR "no ZPK line for tiny.zpk (${attempt} build)")
    endif()
    expect_refusal_logged("${out}" "tiny")
    if(NOT (err MATCHES "tiny\\.zpk" AND NOT err MATCHES "[Ww]arning"))
      message(FATAL_ERROR "make's log of the failure (${attempt} build): ${err}")
    endif()
    if(NOT (NOT EXISTS "${dir}/tiny.zpk"))
      message(FATAL_ERROR "the failed target tiny.zpk was left behind (${attempt} build)")
    endif()
  endforeach()
endif()

# ---------------------------------------------------------------------------
# CMake with zpk_pack().
set(inputs "${WORK_DIR}/cmake-inputs")
set(bin "${WORK_DIR}/cmake-build")
write_inputs("${inputs}")
build("${WORK_DIR}" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/helpers" -B "${bin}" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" "-DINPUTS=${inputs}")
if(NOT (rc EQUAL 0))
  message(FATAL_ERROR "configuring the zpk_pack project failed")
endif()
if(NOT (NOT err MATCHES "[Ww]arning"))
  message(FATAL_ERROR "configuring the zpk_pack project warned: ${err}")
endif()

# The lines that the build tool shows for the packing steps.
function(packed_lines text out_var)
  string(REGEX MATCHALL "ZPK [^\n]*\\.zpk" lines "${text}")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# A quiet build of the project, which must succeed and pack exactly the files
# named (sorted, as "ZPK name.zpk" lines); `why` says which build failed.
set(all_three "ZPK kernel.zpk;ZPK notes.txt.zpk;ZPK shell.asm.zpk")
function(expect_quiet_build_packs expected why)
  build("${bin}" "${CMAKE_COMMAND}" -E env --unset=VERBOSE "${CMAKE_COMMAND}" --build .)
  packed_lines("${out}" lines)
  list(SORT lines)
  if(NOT (rc EQUAL 0 AND lines STREQUAL "${expected}"))
    message(FATAL_ERROR "${why}: ${lines}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

expect_quiet_build_packs("${all_three}" "the first build did not pack each file once")
if(NOT (NOT out MATCHES "Input file name|Done:"))
  message(FATAL_ERROR "a quiet build showed zpk's output")
endif()
expect_unpacks("${bin}" "${inputs}")

expect_quiet_build_packs("" "a second build packed again")

touch_later("${inputs}/shell.asm")
expect_quiet_build_packs("ZPK shell.asm.zpk" "after touching shell.asm")

# The command is a dependency too: a new zpk packs everything again.
touch_later("${zpk}")
expect_quiet_build_packs("${all_three}" "after touching zpk")

touch_later("${inputs}/kernel")
build("${bin}" "${CMAKE_COMMAND}" -E env VERBOSE=1 "${CMAKE_COMMAND}" --build .)
if(NOT (rc EQUAL 0 AND out MATCHES "\nCOMPRESSING:\n" AND out MATCHES "\nDone: 5600 => "))
  message(FATAL_ERROR "a verbose build did not show zpk's full output")
endif()

build("${WORK_DIR}" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/helpers" -B "${bin}" -DWITH_TINY=ON)
if(NOT (rc EQUAL 0))
  message(FATAL_ERROR "configuring with the refused file failed")
endif()
# The same build again: the failure, and its reason, again.
foreach(attempt first second)
  build("${bin}" "${CMAKE_COMMAND}" -E env --unset=VERBOSE "${CMAKE_COMMAND}" --build .)
  if(NOT (NOT rc EQUAL 0))
    message(FATAL_ERROR "the build packed a file of 4 bytes (${attempt} build)")
  endif()
  expect_refusal_logged("${out}${err}" "${inputs}/tiny")
  if(NOT (NOT EXISTS "${bin}/tiny.zpk"))
    message(FATAL_ERROR "the failed target tiny.zpk was left behind (${attempt} build)")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
