# Install rules: the command and its man page, the codec library (static, or
# shared with -DBUILD_SHARED_LIBS=ON) with its public headers, a CMake package
# (find_package(zpk) gives zpk::codec, and zpk::zpk with zpk_pack() for
# packing files in a build), a make fragment (share/zpk/zpk.mk), the loader's
# unpacker as source (share/zpk/loader/) and pkg-config files. DESTDIR works, and every installed path is relative to the
# prefix, so the package can be moved as a whole.

include(CMakePackageConfigHelpers)

set(ZPK_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/zpk" CACHE STRING
    "Where the CMake package files of zpk are installed, relative to the prefix")

install(TARGETS zpk RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The man page carries the version from version.h, the one place that holds it.
file(READ "${PROJECT_SOURCE_DIR}/doc/zpk.1" zpk_man)
string(REGEX REPLACE "\"zpk [0-9.]+\"" "\"zpk ${PROJECT_VERSION}\"" zpk_man "${zpk_man}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/doc/zpk.1" CONTENT "${zpk_man}" @ONLY)
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/doc/zpk.1")
install(FILES "${PROJECT_BINARY_DIR}/doc/zpk.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Consumers name the library zpk::codec, as the build tree does. The codec's
# PUBLIC_HEADER list names its headers relative to its own folder; install()
# called from here would look for them here, so make them absolute.
get_target_property(zpk_codec_dir zpkcodec SOURCE_DIR)
get_target_property(zpk_codec_headers zpkcodec PUBLIC_HEADER)
list(TRANSFORM zpk_codec_headers PREPEND "${zpk_codec_dir}/" REGEX "^[^/]")
set_target_properties(zpkcodec PROPERTIES PUBLIC_HEADER "${zpk_codec_headers}")
set_target_properties(zpkcodec PROPERTIES EXPORT_NAME codec)
# A Windows DLL is a RUNTIME file (bin/), its import library an ARCHIVE.
install(TARGETS zpkcodec EXPORT zpkTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zpk"
)
install(EXPORT zpkTargets NAMESPACE zpk:: FILE zpkTargets.cmake
  DESTINATION "${ZPK_INSTALL_CMAKEDIR}")

# zpkConfig.cmake makes zpk::zpk of the installed command itself, where it is
# there.
set(ZPK_EXE_NAME "zpk${CMAKE_EXECUTABLE_SUFFIX}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/zpkConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/zpkConfig.cmake"
  INSTALL_DESTINATION "${ZPK_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/cmake/zpkConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/cmake/zpkConfig.cmake"
              "${PROJECT_BINARY_DIR}/cmake/zpkConfigVersion.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/zpkPack.cmake"
  DESTINATION "${ZPK_INSTALL_CMAKEDIR}")

# The make fragment with the rule %.zpk: %, for makefiles that pack files.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/zpk.mk" DESTINATION "${CMAKE_INSTALL_DATADIR}/zpk")

# The loader's unpacker, as source for a boot loader's own build
# (doc/loader.md).
install(FILES "${PROJECT_SOURCE_DIR}/src/loader/zpk_load.c" "${PROJECT_SOURCE_DIR}/src/loader/zpk_load.h"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/zpk/loader")

# pkg-config: the paths are found from the .pc file's own place. zpk gives
# what a C compiler accepts (for zpk.h); zpk-cxx adds the C++20 flag that
# codec.h needs. The static library needs nothing beyond the C library, so
# neither file has private libraries.
# Users of a Windows DLL compile its declarations as dllimport (export.h).
set(ZPK_PC_CFLAGS "")
if(BUILD_SHARED_LIBS AND WIN32)
  set(ZPK_PC_CFLAGS " -DZPK_DLL")
endif()
file(RELATIVE_PATH ZPK_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
foreach(pc zpk zpk-cxx)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in" "${PROJECT_BINARY_DIR}/cmake/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/cmake/${pc}.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()
