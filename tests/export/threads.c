/* Exports beside other threads' calls of the player library, in a host
 * linked as hosts link (libzindelo, libzindelo_export):
 *   threads pattern FILE DIR ROUNDS   the exporter's documented pattern
 *                                     (held) while a second thread calls
 *                                     NUMBEROFFRAMES in a loop
 *   threads many FILE DIR ROUNDS N    N threads exporting through
 *                                     zindelo_play at once
 * Every export must equal the one made first with no other thread about, or
 * be refused (and then write nothing).  Exit status 0 when every check held. */
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "export/zindelo_export.h"
#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "tests/support/check.h"

static const char* flic;

static unsigned char* slurp(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* b = malloc(size > 0 ? (size_t)size : 1);
  *n = b && size > 0 && fread(b, 1, (size_t)size, f) == (size_t)size ? (size_t)size : 0;
  fclose(f);
  return b;
}

/* OUT equals the reference, byte for byte. */
static int same_file(const char* out, const unsigned char* want, size_t want_n) {
  size_t n = 0;
  unsigned char* got = slurp(out, &n);
  const int same = got && n == want_n && memcmp(got, want, n) == 0;
  free(got);
  return same;
}

/* The documented pattern: the library held from the first call to the last,
 * so that no other thread's call lands in between; 0 when exported, 1 when
 * the hold was refused (another thread's call: nothing done), -1 failed. */
static int held_export(const char* out) {
  if (zindelo_hold() != 0) return 1;
  int ok = -1;
  struct zindelo_exporter* e = zindelo_export_begin(out, 0, 0);
  if (e && zindelo_on_picture(zindelo_export_picture, e) == 0) {
    uint8_t name[256];
    const size_t n = strlen(flic);
    name[0] = (uint8_t)n;
    memcpy(name + 1, flic, n);
    uint8_t rc = INITFLIC(name);
    if (rc == 0) rc = READFRAMES(1, 0);
    if (rc == 0 && zindelo_stop_after_passes(1) == 0) rc = ZINDELO(0);
    zindelo_text_mode(); /* the last picture leaves here */
    zindelo_take_key();
    DONEFLIC();
    const int unset = zindelo_on_picture(NULL, NULL);
    CHECK(unset == 0); /* held: nobody else's call can refuse it */
    struct zindelo_export_result r;
    if (rc == 0 && unset == 0 && zindelo_export_end(e, &r) == 0)
      ok = 0;
    else if (unset == 0)
      zindelo_export_cancel(e);
    e = NULL;
  }
  if (e) zindelo_export_cancel(e);
  CHECK(zindelo_release() == 0);
  return ok;
}

static atomic_int done;

static void* counting(void* arg) {
  (void)arg;
  long calls = 0;
  while (!atomic_load(&done)) {
    const uint16_t n = NUMBEROFFRAMES();
    CHECK(n == 0 || n == (uint16_t)(uintptr_t)arg); /* refused, or the file's count */
    calls++;
  }
  fprintf(stderr, "second thread: %ld calls of NUMBEROFFRAMES\n", calls);
  return NULL;
}

/* The export every later one must equal, made by `make` into REF with no
 * other thread about, and read back; NULL (a check failed) when it is not
 * made or is empty. */
static unsigned char* reference(int (*make)(const char*), const char* ref, size_t* n) {
  CHECK(make(ref) == 0);
  *n = 0;
  unsigned char* want = slurp(ref, n);
  CHECK(want && *n > 0);
  if (want && *n > 0) return want;
  free(want);
  return NULL;
}

static int pattern(const char* dir, int rounds) {
  char ref[512], out[512];
  snprintf(ref, sizeof ref, "%s/ref.gif", dir);
  snprintf(out, sizeof out, "%s/a.gif", dir);
  size_t want_n = 0;
  unsigned char* want = reference(held_export, ref, &want_n);
  if (!want) return 1;
  /* The file's frame count, as the second thread sees it between playbacks. */
  uint8_t name[256];
  name[0] = (uint8_t)strlen(flic);
  memcpy(name + 1, flic, name[0]);
  CHECK(INITFLIC(name) == 0);
  const uint16_t frames = NUMBEROFFRAMES();
  DONEFLIC();

  pthread_t b;
  atomic_store(&done, 0);
  CHECK(pthread_create(&b, NULL, counting, (void*)(uintptr_t)frames) == 0);
  int exported = 0, refused = 0, wrong = 0;
  for (int i = 0; i < rounds;) {
    unlink(out);
    const int r = held_export(out);
    if (r == 1) {
      refused++;
      sched_yield();
      continue; /* the documented answer: try again */
    }
    CHECK(r == 0);
    if (r == 0 && !same_file(out, want, want_n)) wrong++;
    exported++;
    i++;
  }
  /* Then one plain playback: nothing of the exports may still be called. */
  while (zindelo_hold() != 0) sched_yield();
  CHECK(INITFLIC(name) == 0);
  CHECK(READFRAMES(1, 0) == 0);
  CHECK(zindelo_stop_after_passes(1) == 0);
  CHECK(ZINDELO(0) == 0);
  CHECK(zindelo_text_mode() == 0);
  zindelo_take_key();
  DONEFLIC();
  CHECK(zindelo_release() == 0);
  atomic_store(&done, 1);
  CHECK(pthread_join(b, NULL) == 0);
  fprintf(stderr, "%d exports beside a second thread: %d wrong, %d holds refused first\n", exported, wrong,
          refused);
  CHECK(wrong == 0);
  free(want);
  unlink(out);
  unlink(ref);
  return 0;
}

struct job {
  char out[512];
  int rounds, exported, refused, wrong;
  const unsigned char* want;
  size_t want_n;
};

/* One export through the library's sequence: 0, 1 refused, -1 failed. */
static int play_export(const char* out) {
  struct zindelo_exporter* e = zindelo_export_begin(out, 0, 0);
  if (!e) return -1;
  struct zindelo_playback p;
  memset(&p, 0, sizeof p);
  p.size = sizeof p;
  p.file = flic;
  p.passes = 1;
  p.on_picture = zindelo_export_picture;
  p.user = e;
  struct zindelo_playback_result r;
  const int rc = zindelo_play(&p, &r);
  if (rc == ZINDELO_GENERAL_ERROR && !r.played) {
    CHECK(zindelo_export_cancel(e) == 0);
    return 1;
  }
  struct zindelo_export_result x;
  if (rc != 0) {
    CHECK(zindelo_export_cancel(e) == 0);
    return -1;
  }
  return zindelo_export_end(e, &x) == 0 ? 0 : -1;
}

static void* exporting(void* arg) {
  struct job* j = arg;
  for (int i = 0; i < j->rounds; i++) {
    unlink(j->out);
    const int r = play_export(j->out);
    if (r == 1) {
      j->refused++;
      CHECK(access(j->out, F_OK) != 0); /* refused: nothing written */
      continue;
    }
    CHECK(r == 0);
    if (r == 0 && !same_file(j->out, j->want, j->want_n)) j->wrong++;
    j->exported++;
  }
  unlink(j->out);
  return NULL;
}

static int many(const char* dir, int rounds, int n) {
  char ref[512];
  snprintf(ref, sizeof ref, "%s/ref.webp", dir);
  size_t want_n = 0;
  unsigned char* want = reference(play_export, ref, &want_n);
  if (!want) return 1;
  struct job* jobs = calloc((size_t)n, sizeof *jobs);
  pthread_t* t = calloc((size_t)n, sizeof *t);
  for (int k = 0; k < n; k++) {
    snprintf(jobs[k].out, sizeof jobs[k].out, "%s/t%d.webp", dir, k);
    jobs[k].rounds = rounds;
    jobs[k].want = want;
    jobs[k].want_n = want_n;
    CHECK(pthread_create(&t[k], NULL, exporting, &jobs[k]) == 0);
  }
  int exported = 0, refused = 0, wrong = 0;
  for (int k = 0; k < n; k++) {
    CHECK(pthread_join(t[k], NULL) == 0);
    exported += jobs[k].exported;
    refused += jobs[k].refused;
    wrong += jobs[k].wrong;
  }
  fprintf(stderr, "%d threads: %d exports, %d wrong, %d refused\n", n, exported, wrong, refused);
  CHECK(wrong == 0);
  CHECK(exported > 0);
  free(jobs);
  free(t);
  free(want);
  unlink(ref);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: threads pattern|many FILE DIR ROUNDS [N]\n");
    return 2;
  }
  flic = argv[2];
  if (access(flic, R_OK) != 0) {
    fprintf(stderr, "%s not built\n", flic);
    return 2;
  }
  struct zindelo_settings s;
  CHECK(zindelo_default_settings(&s) == 0);
  s.display = ZINDELO_DISPLAY_PICTURES;
  s.clock = ZINDELO_CLOCK_SIMULATED;
  s.keys = ZINDELO_KEYS_NONE;
  CHECK(zindelo_configure(&s) == 0);
  const int rounds = atoi(argv[4]);
  if (!strcmp(argv[1], "pattern"))
    pattern(argv[3], rounds);
  else if (!strcmp(argv[1], "many") && argc == 6)
    many(argv[3], rounds, atoi(argv[5]));
  else
    return 2;
  if (failures) fprintf(stderr, "%d failed checks\n", failures);
  return failures ? 1 : 0;
}
