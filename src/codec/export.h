/* The mark of the codec's public functions. The library is built with hidden
 * visibility, so a shared build exports exactly the functions that carry
 * ZPK_API: the C interface of zpk.h and the C++ calls of codec.h, nothing of
 * the codec's internals. In a static build the mark changes nothing.
 *
 * On Windows a DLL exports what is marked dllexport (and, when nothing is,
 * every global, data included), and its users call through the import
 * library with dllimport. The DLL's own build defines ZPK_BUILDING_DLL; the
 * users of the DLL get ZPK_DLL from the CMake package or from pkg-config; a
 * static build defines neither.
 *
 * Plain C, since zpk.h includes it. */
#ifndef ZPK_EXPORT_H
#define ZPK_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(ZPK_BUILDING_DLL)
#define ZPK_API __declspec(dllexport)
#elif defined(ZPK_DLL)
#define ZPK_API __declspec(dllimport)
#else
#define ZPK_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define ZPK_API __attribute__((visibility("default")))
#else
#define ZPK_API
#endif

#endif
