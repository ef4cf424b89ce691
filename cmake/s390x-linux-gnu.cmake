# IBM Z, big-endian, cross-built and run under qemu-user: the target on which
# every byte-order assumption shows.
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZPK_CROSS_TRIPLE s390x-linux-gnu)
set(ZPK_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
