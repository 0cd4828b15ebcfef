/**
 * @file trl_common.h
 * @brief Export and linkage macros shared by every public header.
 *
 * Public functions carry TRL_API (support and wire library) or TRZEP_API
 * (client library); everything else in libtrzep.so stays hidden.
 */
#ifndef TRZEP_TRL_COMMON_H
#define TRZEP_TRL_COMMON_H

#if defined(__GNUC__) || defined(__clang__)
/** Marks a function or variable that libtrzep.so exports. */
#define TRL_API __attribute__((visibility("default")))
/** Marks a function that never returns. */
#define TRL_NORETURN __attribute__((noreturn))
#else
#define TRL_API
#define TRL_NORETURN
#endif

/** TRL_API under the client library's name. */
#define TRZEP_API TRL_API

#ifdef __cplusplus
#define TRL_BEGIN_DECLS extern "C" {
#define TRL_END_DECLS }
#else
/** Opens C linkage for the declarations that follow (C++ only). */
#define TRL_BEGIN_DECLS
/** Closes what TRL_BEGIN_DECLS opened. */
#define TRL_END_DECLS
#endif

#endif
