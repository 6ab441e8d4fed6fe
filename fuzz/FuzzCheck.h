#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: report it the way libFuzzer reports a crash, so the
// input is saved and the run stops.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
