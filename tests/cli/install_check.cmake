# Installs a build tree into a scratch DESTDIR and checks what lands there:
# the command and its man page, the library, its headers, the CMake package and
# the pkg-config files. Then a tiny consumer project finds the package with
# find_package(zpk), builds and runs; one C++ compile goes through pkg-config;
# and a C99 program, compiled through pkg-config as a C build tool would, goes
# through the C interface and packs files that the C++ interface packs too.
# For a shared build it also checks the library's SONAME and that it exports
# the public functions and nothing else. On Windows (a MinGW build, run under
# wine when cross-built) the shared library is bin/libzpkcodec.dll with its
# import library lib/libzpkcodec.dll.a, its exports are read from the PE
# export table, and zpk.exe and the DLL must import nothing but system DLLs.
#
# Variables: BUILD_DIR, WORK_DIR, SOURCE_DIR (tests/cli), CAPI_DIR (tests/capi),
# CXX, CXX_FLAGS, LINK_FLAGS, CC (empty: no C compiler), C_FLAGS, LIBDIR,
# GENERATOR, SHARED (the build is -DBUILD_SHARED_LIBS=ON), NM, READELF,
# CORPUS_DIR (optional), KEEP (leave WORK_DIR behind for later tests);
# for Windows also WINDOWS (true), EXE_SUFFIX, OBJDUMP, EMULATOR (empty on
# Windows itself) and TOOLCHAIN_FILE (the cross build's, for the consumer).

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

# Programs built against the installed library find a shared one only here.
# Windows looks beside the program itself, where copy_dll puts the DLL.
if(WINDOWS)
  set(run_env ${EMULATOR})
else()
  set(run_env "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${root}/${LIBDIR}")
  set(EXE_SUFFIX "")
endif()
function(copy_dll dir)
  if(WINDOWS AND SHARED)
    file(COPY "${root}/bin/libzpkcodec.dll" DESTINATION "${dir}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" -E env "DESTDIR=${dest}"
    "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

file(STRINGS "${root}/include/zpk/version.h" version_line REGEX "^#define ZPK_VERSION ")
string(REGEX REPLACE "^#define ZPK_VERSION \"([0-9.]+)\".*" "\\1" version "${version_line}")
string(REGEX REPLACE "\\..*" "" version_major "${version}")
if(WINDOWS AND SHARED)
  set(library_files bin/libzpkcodec.dll ${LIBDIR}/libzpkcodec.dll.a)
  set(foreign_library ${LIBDIR}/libzpkcodec.a)
elseif(WINDOWS)
  set(library_files ${LIBDIR}/libzpkcodec.a)
  set(foreign_library bin/libzpkcodec.dll)
elseif(SHARED)
  set(library_files ${LIBDIR}/libzpkcodec.so ${LIBDIR}/libzpkcodec.so.${version_major}
                    ${LIBDIR}/libzpkcodec.so.${version})
  set(foreign_library ${LIBDIR}/libzpkcodec.a)
else()
  set(library_files ${LIBDIR}/libzpkcodec.a)
  set(foreign_library ${LIBDIR}/libzpkcodec.so)
endif()
foreach(f
    bin/zpk${EXE_SUFFIX}
    share/man/man1/zpk.1
    ${library_files}
    include/zpk/codec.h include/zpk/channel.h include/zpk/format.h include/zpk/version.h
    include/zpk/zpk.h include/zpk/export.h
    ${LIBDIR}/cmake/zpk/zpkConfig.cmake
    ${LIBDIR}/cmake/zpk/zpkConfigVersion.cmake
    ${LIBDIR}/cmake/zpk/zpkTargets.cmake
    ${LIBDIR}/pkgconfig/zpk.pc
    ${LIBDIR}/pkgconfig/zpk-cxx.pc
    share/zpk/loader/zpk_load.c share/zpk/loader/zpk_load.h)
  if(NOT EXISTS "${root}/${f}")
    message(FATAL_ERROR "not installed: ${prefix}/${f}")
  endif()
endforeach()
if(EXISTS "${root}/bin/zpkcodec" OR EXISTS "${root}/include/zpk/zpk32.cpp"
   OR EXISTS "${root}/${foreign_library}" OR EXISTS "${root}/${LIBDIR}/libzpkcodec_static.a")
  message(FATAL_ERROR "stray files installed")
endif()

# The installed command runs: banner and usage, status 0.
run(${EMULATOR} "${root}/bin/zpk${EXE_SUFFIX}")
if(NOT run_output MATCHES "Usage: ZPK command <input> <output>")
  message(FATAL_ERROR "installed zpk printed:\n${run_output}")
endif()

if(SHARED AND READELF AND NOT WINDOWS)
  run("${READELF}" -d "${root}/${LIBDIR}/libzpkcodec.so.${version}")
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libzpkcodec\\.so\\.${version_major}\\]")
    message(FATAL_ERROR "SONAME is not libzpkcodec.so.${version_major}:\n${run_output}")
  endif()
  # The command carries its own copy of the codec.
  execute_process(COMMAND "${READELF}" -d "${root}/bin/zpk" OUTPUT_VARIABLE zpk_dynamic ERROR_QUIET)
  if(zpk_dynamic MATCHES "libzpkcodec")
    message(FATAL_ERROR "the installed zpk needs the shared codec:\n${zpk_dynamic}")
  endif()
endif()

# The DLLs that a PE file imports, from its import tables.
function(pe_imports file out)
  run("${OBJDUMP}" -p "${file}")
  string(REGEX MATCHALL "DLL Name: [^\n]+" names "${run_output}")
  list(TRANSFORM names REPLACE "^DLL Name: " "")
  list(TRANSFORM names TOLOWER)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# zpk.exe and the DLL carry their own C and C++ runtime: only system DLLs,
# never the compiler's (libstdc++, libgcc, libwinpthread), nor zpk.exe the
# codec's DLL.
if(WINDOWS AND OBJDUMP)
  set(checked "${root}/bin/zpk${EXE_SUFFIX}")
  if(SHARED)
    list(APPEND checked "${root}/bin/libzpkcodec.dll")
  endif()
  foreach(f IN LISTS checked)
    pe_imports("${f}" imports)
    foreach(dll IN LISTS imports)
      if(NOT dll MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|advapi32|shell32|user32)\\.dll$")
        message(FATAL_ERROR "${f} imports ${dll}, which is not a system DLL (all: ${imports})")
      endif()
    endforeach()
    message(STATUS "${f} imports: ${imports}")
  endforeach()
endif()

# Exactly the functions of zpk.h and codec.h leave the shared library.
set(exported "")
set(library_checked "")
if(SHARED AND WINDOWS AND OBJDUMP)
  # The export table's names, demangled by the binutils' c++filt.
  set(library_checked "${root}/bin/libzpkcodec.dll")
  run("${OBJDUMP}" -p "${library_checked}")
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]+\n)*)" table "${run_output}")
  string(REGEX MATCHALL "\\] [^\n]+" mangled "${CMAKE_MATCH_1}")
  # (No ^ here: CMake 3.25's TRANSFORM applies an anchored expression to the
  # first element only.)
  list(TRANSFORM mangled REPLACE "\\] " "")
  string(REGEX REPLACE "objdump$" "c++filt" cxxfilt "${OBJDUMP}")
  run("${cxxfilt}" ${mangled})
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^(]+)")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
elseif(SHARED AND NM AND NOT WINDOWS)
  set(library_checked "${root}/${LIBDIR}/libzpkcodec.so.${version}")
  run("${NM}" -D -C --defined-only "${library_checked}")
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^(]+)")
      set(name "${CMAKE_MATCH_1}")
      # Symbols some linkers define in every shared object.
      if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
        list(APPEND exported "${name}")
      endif()
    endif()
  endforeach()
endif()
if(library_checked)
  set(public
    zpk_version zpk_status_text zpk_pack_capacity zpk_unpack_capacity zpk_pack zpk_pack_level
    zpk_pack_level_progress
    zpk_read_header zpk_unpack zpk_inplace_margin
    zpk::status_text zpk::worst_packed_size zpk::pack_capacity zpk::pack zpk::pack_level zpk::pack_level
    zpk::read_header
    zpk::unpack zpk::inplace_margin zpk::encoder_init zpk::encoder_run zpk::decoder_init zpk::decoder_run
    zpk::reference_pack zpk::reference_unpack)
  list(SORT exported)
  list(SORT public)
  if(NOT exported STREQUAL public)
    message(FATAL_ERROR "${library_checked} exports\n  ${exported}\ninstead of\n  ${public}")
  endif()
endif()

# find_package(zpk) from a separate project.
set(consumer_build "${WORK_DIR}/consumer")
# A cross toolchain searches packages only below its target's root, so the
# cross-built consumer is shown the package itself.
set(cross_flags "")
if(TOOLCHAIN_FILE)
  set(cross_flags "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-Dzpk_DIR=${root}/${LIBDIR}/cmake/zpk")
endif()
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}/consumer" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${root}" "-DCMAKE_CXX_COMPILER=${CXX}" "-DZPK_WANTED_VERSION=${version}" ${cross_flags}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("${CMAKE_COMMAND}" --build "${consumer_build}")
copy_dll("${consumer_build}")
run(${EMULATOR} "${consumer_build}/consumer${EXE_SUFFIX}")
message(STATUS "consumer: ${run_output}")

# Files for the C interface: the edges of the size range, long runs, text and
# a binary, and the sample files where they exist.
set(plain_dir "${WORK_DIR}/plain")
file(MAKE_DIRECTORY "${plain_dir}")
file(WRITE "${plain_dir}/min8" "abcdefgh")
file(WRITE "${plain_dir}/odd9" "abcdefghi")
string(REPEAT "a" 100000 run_of_a)
file(WRITE "${plain_dir}/run100000" "${run_of_a}")
set(plain_files "${plain_dir}/min8" "${plain_dir}/odd9" "${plain_dir}/run100000"
                "${root}/include/zpk/codec.h" "${root}/bin/zpk${EXE_SUFFIX}")
if(CORPUS_DIR AND IS_DIRECTORY "${CORPUS_DIR}")
  file(GLOB corpus_files LIST_DIRECTORIES false "${CORPUS_DIR}/*")
  list(FILTER corpus_files EXCLUDE REGEX "/README[^/]*$")
  list(APPEND plain_files ${corpus_files})
else()
  message(STATUS "no sample files at '${CORPUS_DIR}': the C interface packs generated files only")
endif()
# The C++ interface's packing of each, through the installed package.
set(packed_dir "${WORK_DIR}/packed")
file(MAKE_DIRECTORY "${packed_dir}")
set(c_pairs "")
foreach(f IN LISTS plain_files)
  get_filename_component(name "${f}" NAME)
  run(${EMULATOR} "${consumer_build}/pack_file${EXE_SUFFIX}" "${f}" "${packed_dir}/${name}.cxx.zpk")
  list(APPEND c_pairs "${f}" "${packed_dir}/${name}.c.zpk")
endforeach()

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message(STATUS "no pkg-config: the pkg-config consumers are skipped")
else()
  set(ENV{PKG_CONFIG_PATH} "${root}/${LIBDIR}/pkgconfig")
  # C++ through zpk-cxx, which adds the language level codec.h needs.
  run("${PKG_CONFIG}" --cflags --libs zpk-cxx)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
  run("${CXX}" ${cxx_flags} "${SOURCE_DIR}/consumer/main.cpp" ${flags} -o "${WORK_DIR}/pc_consumer${EXE_SUFFIX}")
  copy_dll("${WORK_DIR}")
  run(${run_env} "${WORK_DIR}/pc_consumer${EXE_SUFFIX}")

  # C through zpk, strictly C99 with every warning an error. A static library
  # is linked as pkg-config --static says.
  if(NOT CC)
    message(STATUS "no C compiler: the C interface's consumer is skipped")
  else()
    set(static_flag "")
    if(NOT SHARED)
      set(static_flag --static)
    endif()
    run("${PKG_CONFIG}" --cflags --libs ${static_flag} zpk)
    string(STRIP "${run_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
    run("${CC}" -std=c99 -Wall -Wextra -Werror -pedantic ${c_flags} "${CAPI_DIR}/c_consumer.c"
        ${flags} -o "${WORK_DIR}/c_consumer${EXE_SUFFIX}")
    run(${run_env} "${WORK_DIR}/c_consumer${EXE_SUFFIX}" "${version}" ${c_pairs})
    message(STATUS "C consumer:\n${run_output}")
    foreach(f IN LISTS plain_files)
      get_filename_component(name "${f}" NAME)
      run("${CMAKE_COMMAND}" -E compare_files "${packed_dir}/${name}.c.zpk"
          "${packed_dir}/${name}.cxx.zpk")
    endforeach()
  endif()
endif()

if(NOT KEEP)
  file(REMOVE_RECURSE "${WORK_DIR}")
endif()
