/**
 * @file trzep_version.h
 * @brief The library's version, the one place the build also reads it from.
 *
 * Included by trzep.h. The numbers name the release of the headers a program
 * was compiled with; the build takes the project and package version from
 * them. The shared library's soname carries TRZEP_VERSION_MAJOR.
 */
#ifndef TRZEP_TRZEP_VERSION_H
#define TRZEP_TRZEP_VERSION_H

/** @defgroup trzep_version Version
 *  @brief Release numbers of the headers.
 *  @{
 */
#define TRZEP_VERSION_MAJOR 1 /**< raised by a change that breaks the ABI */
#define TRZEP_VERSION_MINOR 0 /**< raised by a release that adds to the interface */
#define TRZEP_VERSION_PATCH 0 /**< raised by a release that only mends */

/** The version as one number, major * 10000 + minor * 100 + patch, for
 *  comparisons in the preprocessor: `#if TRZEP_VERSION >= 10100`. */
#define TRZEP_VERSION \
    (TRZEP_VERSION_MAJOR * 10000 + TRZEP_VERSION_MINOR * 100 + TRZEP_VERSION_PATCH)
/** @} */

#endif
