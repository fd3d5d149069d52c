#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// A broken invariant ends the run like a crash, so the fuzzer keeps the input that broke it and a
// corpus replay fails on it.
#define FUZZ_CHECK(condition) FUZZ_CHECK_SAYING(condition, std::string())

// The same, printing what makes the failure readable (the texts that were compared).
#define FUZZ_CHECK_SAYING(condition, detail)                                                                 \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", __FILE__, __LINE__, #condition,        \
                         std::string(detail).c_str());                                                       \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
