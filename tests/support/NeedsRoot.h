// A test that stages what only root may (other users' files, users made for the test) skips,
// with the reason, when run as anyone else.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define VFE_NEEDS_ROOT(why)                                                                        \
    do {                                                                                           \
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: " << why;                               \
    } while (0)
