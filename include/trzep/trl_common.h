/*
 * trl_common.h - export and linkage macros shared by every public header.
 *
 * Public functions carry TRL_API (support and wire library) or TRZEP_API
 * (client library); everything else in libtrzep.so stays hidden.
 */
#ifndef TRZEP_TRL_COMMON_H
#define TRZEP_TRL_COMMON_H

#if defined(__GNUC__) || defined(__clang__)
#define TRL_API __attribute__((visibility("default")))
#define TRL_NORETURN __attribute__((noreturn))
#else
#define TRL_API
#define TRL_NORETURN
#endif

#define TRZEP_API TRL_API

#ifdef __cplusplus
#define TRL_BEGIN_DECLS extern "C" {
#define TRL_END_DECLS }
#else
#define TRL_BEGIN_DECLS
#define TRL_END_DECLS
#endif

#endif
