/* CHECK for the C test hosts: a failed check says where and what, and is
 * counted in `failures`, from which the host's exit status is made.  Atomic:
 * the hosts check from several threads at once. */
#pragma once

#include <stdatomic.h>
#include <stdio.h>

static atomic_int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)
