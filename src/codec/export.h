/* The mark of the codec's public functions. The library is built with hidden
 * visibility, so a shared build exports exactly the functions that carry
 * ZPK_API: the C interface of zpk.h and the C++ calls of codec.h, nothing of
 * the codec's internals. In a static build the mark changes nothing.
 *
 * Plain C, since zpk.h includes it. */
#ifndef ZPK_EXPORT_H
#define ZPK_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define ZPK_API __attribute__((visibility("default")))
#else
#define ZPK_API
#endif

#endif
