// Failure report of the fuzz targets' property checks.
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

void fuzz_fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
