/* A C host of libzindelo.so: loads it with dlopen, binds the exports by name
 * and by ordinal, and runs one case per process:
 *   host LIBRARY CASE
 * Exit status 0 when every check of the case held. */
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "tests/library/machine_shim.h"

/* Atomic: the threads case checks from two threads. */
static atomic_int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                              \
    }                                                                          \
  } while (0)

typedef uint8_t (*initflic_fn)(const uint8_t*);
typedef uint16_t (*numberofframes_fn)(void);
typedef uint8_t (*readframes_fn)(uint16_t, uint16_t);
typedef uint8_t (*zindelo_fn)(uint16_t);
typedef void (*doneflic_fn)(void);
typedef void (*flicerrorstr_fn)(uint8_t, uint8_t*);
typedef uint16_t (*wep_fn)(uint16_t);

static const char* const kNames[8] = {NULL,      "INITFLIC", "NUMBEROFFRAMES", "READFRAMES",
                                      "ZINDELO", "DONEFLIC", "FLICERRORSTR",   "WEP"};

static const char* lib_path;
static void* lib;
static void* by_ordinal[8];

static struct {
  initflic_fn initflic;
  numberofframes_fn numberofframes;
  readframes_fn readframes;
  zindelo_fn zindelo;
  doneflic_fn doneflic;
  flicerrorstr_fn flicerrorstr;
  wep_fn wep;
} z;

/* Loads the library and binds every export by ordinal, checking each against
 * the address dlsym gives for its name. */
static int load(void) {
  lib = dlopen(lib_path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 0;
  }
  const struct zindelo_export* table = (const struct zindelo_export*)dlsym(lib, "ZINDELO_EXPORTS");
  CHECK(table != NULL);
  if (!table) return 0;
  memset(by_ordinal, 0, sizeof by_ordinal);
  for (const struct zindelo_export* e = table; e->ordinal != 0; e++) {
    CHECK(e->ordinal >= 1 && e->ordinal <= 7);
    if (e->ordinal < 1 || e->ordinal > 7) return 0;
    CHECK(by_ordinal[e->ordinal] == NULL); /* each ordinal once */
    CHECK(e->name != NULL && strcmp(e->name, kNames[e->ordinal]) == 0);
    by_ordinal[e->ordinal] = e->entry;
  }
  for (int k = 1; k <= 7; k++) {
    void* named = dlsym(lib, kNames[k]);
    CHECK(named != NULL);
    CHECK(by_ordinal[k] == named);
    if (!named || by_ordinal[k] != named) return 0;
  }
  /* Object pointers to function pointers: POSIX allows it for dlsym results. */
  memcpy(&z.initflic, &by_ordinal[1], sizeof(void*));
  memcpy(&z.numberofframes, &by_ordinal[2], sizeof(void*));
  memcpy(&z.readframes, &by_ordinal[3], sizeof(void*));
  memcpy(&z.zindelo, &by_ordinal[4], sizeof(void*));
  memcpy(&z.doneflic, &by_ordinal[5], sizeof(void*));
  memcpy(&z.flicerrorstr, &by_ordinal[6], sizeof(void*));
  memcpy(&z.wep, &by_ordinal[7], sizeof(void*));
  return 1;
}

static void unload(void) {
  CHECK(dlclose(lib) == 0);
  /* Really gone, so its unload hook has run. */
  CHECK(dlopen(lib_path, RTLD_NOW | RTLD_NOLOAD) == NULL);
  lib = NULL;
}

/* A 320x200 .FLC of one frame holding one black chunk. */
static char flic_path[64];
static void write_fixture(void) {
  uint8_t f[128 + 22];
  memset(f, 0, sizeof f);
  uint32_t size = sizeof f;
  memcpy(f, &size, 4);
  f[4] = 0x12, f[5] = 0xAF; /* magic */
  f[6] = 1;                 /* frames */
  f[8] = 0x40, f[9] = 0x01; /* width 320 */
  f[10] = 200;              /* height */
  f[12] = 8;                /* depth */
  f[16] = 5;                /* speed, ms */
  uint8_t* fr = f + 128;
  fr[0] = 22;                 /* frame length */
  fr[4] = 0xFA, fr[5] = 0xF1; /* frame magic */
  fr[6] = 1;                  /* chunks */
  fr[16] = 6;                 /* chunk length */
  fr[20] = 13;                /* black */
  strcpy(flic_path, "/tmp/zhostXXXXXX");
  int fd = mkstemp(flic_path);
  CHECK(fd >= 0);
  if (fd < 0) return;
  CHECK(write(fd, f, sizeof f) == (ssize_t)sizeof f);
  close(fd);
}

static void pstring(uint8_t out[256], const char* s) {
  size_t n = strlen(s);
  out[0] = (uint8_t)n;
  memcpy(out + 1, s, n);
}

/* Loads the fixture and plays it until a key: Zindelo returns 0. */
static void play_once(void) {
  /* The name in a block of exactly its own size: reading past its length
   * byte's count shows in the sanitizer build. */
  size_t n = strlen(flic_path);
  uint8_t* name = (uint8_t*)malloc(n + 1);
  CHECK(name != NULL);
  if (!name) return;
  name[0] = (uint8_t)n;
  memcpy(name + 1, flic_path, n);
  CHECK(z.initflic(name) == 0);
  /* The library copied the name and keeps no reference to ours. */
  memset(name, 'x', n + 1);
  free(name);
  CHECK(z.numberofframes() == 1);
  CHECK(z.readframes(1, 0) == 0);
  shim_push_key(0x2D78); /* 'x' */
  CHECK(z.zindelo(0) == 0);
}

/* True when the events hold the timer's restoration: 34h to port 43h, two
 * zero bytes to port 40h, then vector 8 back to `bios`. */
static int restored(const struct shim_event* ev, size_t n, uintptr_t bios) {
  int step = 0;
  for (size_t i = 0; i < n; i++) {
    const struct shim_event* e = &ev[i];
    if (step == 0 && e->kind == SHIM_OUT8 && e->a == 0x43 && e->b == 0x34)
      step = 1;
    else if ((step == 1 || step == 2) && e->kind == SHIM_OUT8 && e->a == 0x40 && e->b == 0)
      step++;
    else if (step == 3 && e->kind == SHIM_SETVEC && e->a == 8 && e->p == bios)
      return 1;
  }
  return 0;
}

/* True when no event touches the interval timer's ports or vector 8. */
static int timer_untouched(const struct shim_event* ev, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const struct shim_event* e = &ev[i];
    if ((e->kind == SHIM_OUT8 || e->kind == SHIM_OUT16) && e->a >= 0x40 && e->a <= 0x43) return 0;
    if (e->kind == SHIM_SETVEC && e->a == 8) return 0;
  }
  return 1;
}

#define MAXEV 4096
static struct shim_event events[MAXEV];

/* ---- the cases */

static void case_bind(void) {
  if (!load()) return;
  unload();
}

static void case_errorstr(void) {
  if (!load()) return;
  static const struct {
    uint8_t nr;
    const char* text;
  } cases[] = {{0, ""},
               {1, "Not a flicfile"},
               {2, "Error reading flicfile"},
               {5, "Flicfile not found"},
               {8, "Fatal error"},
               {9, ""},
               {255, ""}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    uint8_t buf[256];
    memset(buf, 0xEE, sizeof buf);
    z.flicerrorstr(cases[i].nr, buf);
    size_t n = strlen(cases[i].text);
    if (buf[0] != n || memcmp(buf + 1, cases[i].text, n) != 0) {
      fprintf(stderr, "FLICERRORSTR(%u): length %u, wanted %zu \"%s\"\n", cases[i].nr, buf[0], n,
              cases[i].text);
      failures++;
    }
    /* Nothing written past the string. */
    CHECK(n + 1 >= sizeof buf || buf[n + 1] == 0xEE);
  }
  uint8_t buf[256];
  z.flicerrorstr(2, buf);
  CHECK(buf[0] == 22);
  unload();
}

static void case_frames_at_load(void) {
  if (!load()) return;
  CHECK(z.numberofframes() == 0);
  CHECK(z.wep(0) == 1);
  CHECK(z.wep(12345) == 1);
  unload();
}

/* Loading in a graphics mode leaves 80x25 colour text; text modes stay. */
static void case_load_mode(uint8_t before, uint8_t after) {
  shim_set_mode(before);
  CHECK(shim_get_mode() == before);
  if (!load()) return;
  if (shim_get_mode() != after) {
    fprintf(stderr, "loaded in mode %02Xh: now %02Xh, wanted %02Xh\n", before, shim_get_mode(), after);
    failures++;
  }
  unload();
}

/* After a playback, unloading (without DONEFLIC) or WEP puts the timer back,
 * once. */
static void case_unload_restores(int call_wep) {
  uintptr_t bios = shim_get_vec(8);
  write_fixture();
  if (!load()) return;
  play_once();
  CHECK(shim_get_vec(8) != bios); /* the fast timer is on */
  shim_log_enable(1);
  if (call_wep) {
    CHECK(z.wep(0) == 1);
    size_t n = shim_log_take(events, MAXEV);
    CHECK(restored(events, n, bios));
  }
  unload();
  size_t n = shim_log_take(events, MAXEV);
  if (call_wep)
    CHECK(timer_untouched(events, n)); /* WEP did it already, not again */
  else
    CHECK(restored(events, n, bios));
  CHECK(shim_get_vec(8) == bios);
  unlink(flic_path);
}

static void case_unload_untouched(int played) {
  uintptr_t bios = shim_get_vec(8);
  write_fixture();
  if (!load()) return;
  if (played) {
    play_once();
    z.doneflic();
    CHECK(shim_get_vec(8) == bios);
  }
  shim_log_enable(1);
  unload();
  size_t n = shim_log_take(events, MAXEV);
  CHECK(timer_untouched(events, n));
  CHECK(shim_get_vec(8) == bios);
  unlink(flic_path);
}

static void case_key_pending(void) {
  write_fixture();
  if (!load()) return;
  play_once();
  CHECK(shim_get_mode() == 0x13);
  CHECK(shim_key_pressed());
  CHECK(shim_read_key() == 0x2D78);
  z.doneflic();
  CHECK(shim_get_mode() == 0x13); /* DONEFLIC leaves the display alone */
  unload();
  unlink(flic_path);
}

/* A second thread while the first has a file open and while it plays: each
 * of its calls is refused with 8 (NUMBEROFFRAMES with 0) and changes
 * nothing; the first thread's work goes on unharmed; once the first thread
 * has called DONEFLIC the second may have its turn.  The playback runs in
 * simulated time until the second thread pushes the key, so the second
 * thread's calls fall inside it every time. */
static atomic_int phase;

static void wait_phase(int p) {
  while (atomic_load(&phase) < p) sched_yield();
}

/* Every export the second thread may call, each refused. */
static void refused_calls(void) {
  uint8_t name[256], msg[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == ZINDELO_GENERAL_ERROR);
  CHECK(z.readframes(1, 0) == ZINDELO_GENERAL_ERROR);
  CHECK(z.readframes(1, 1) == ZINDELO_GENERAL_ERROR);
  CHECK(z.zindelo(0) == ZINDELO_GENERAL_ERROR);
  CHECK(z.numberofframes() == 0);
  z.doneflic();
  CHECK(z.wep(0) == ZINDELO_GENERAL_ERROR);
  /* The message of what it was given is there for it. */
  z.flicerrorstr(ZINDELO_GENERAL_ERROR, msg);
  CHECK(msg[0] == 11 && memcmp(msg + 1, "Fatal error", 11) == 0);
}

static void* second_thread(void* arg) {
  (void)arg;
  wait_phase(1); /* the first thread has the file open, no call in progress */
  refused_calls();
  atomic_store(&phase, 2);
  wait_phase(3); /* the first thread is in ZINDELO */
  /* Some passes in: the engine has tested the keyboard. */
  while (shim_key_polls() < 3) sched_yield();
  refused_calls();
  shim_push_key(0x011B); /* Esc ends the first thread's playback */
  wait_phase(4);         /* the first thread has called DONEFLIC */
  uint8_t name[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == 0);
  CHECK(z.numberofframes() == 1);
  CHECK(z.readframes(1, 0) == 0);
  z.doneflic();
  return NULL;
}

static void case_threads(void) {
  write_fixture();
  if (!load()) return;
  pthread_t t;
  CHECK(pthread_create(&t, NULL, second_thread, NULL) == 0);
  uint8_t name[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == 0);
  atomic_store(&phase, 1);
  wait_phase(2);
  /* Nothing the second thread did reached the file or the store. */
  CHECK(z.numberofframes() == 1);
  CHECK(z.readframes(1, 0) == 0);
  atomic_store(&phase, 3);
  CHECK(z.zindelo(0) == 0);
  CHECK(shim_read_key() == 0x011B);
  shim_set_mode(3);
  z.doneflic();
  atomic_store(&phase, 4);
  CHECK(pthread_join(t, NULL) == 0);
  unload();
  unlink(flic_path);
}

/* A child of fork is the thread that forked: the turn it had goes along.
 * (The open file's position is shared with the child, so the frames are
 * read before the fork.) */
static void case_fork_keeps_the_turn(void) {
  write_fixture();
  if (!load()) return;
  uint8_t name[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == 0);
  CHECK(z.readframes(1, 0) == 0);
  pid_t pid = fork();
  if (pid == 0) {
    int ok = z.numberofframes() == 1;
    z.doneflic();
    ok = ok && z.initflic(name) == 0 && z.readframes(1, 0) == 0;
    z.doneflic();
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  /* The parent's own turn and frames are untouched by the child's. */
  shim_push_key(0x011B);
  CHECK(z.zindelo(0) == 0);
  shim_set_mode(3);
  z.doneflic();
  unload();
  unlink(flic_path);
}

/* Nothing reaches standard output or standard error from the library: not at
 * load, not on failures, not while playing, not at unload. */
static void case_prints_nothing(void) {
  char out_path[] = "/tmp/zhostoutXXXXXX";
  int out = mkstemp(out_path);
  CHECK(out >= 0);
  if (out < 0) return;
  write_fixture();
  fflush(stdout);
  fflush(stderr);
  int saved1 = dup(1), saved2 = dup(2);
  dup2(out, 1);
  dup2(out, 2);
  int loaded = load();
  if (loaded) {
    uint8_t name[256], msg[256];
    pstring(name, "/nonexistent/dir/none.flc");
    z.initflic(name); /* fails: file not found */
    z.doneflic();
    z.flicerrorstr(5, msg);
    play_once();
    z.doneflic();
    z.wep(0);
    unload();
  }
  fflush(stdout);
  fflush(stderr);
  dup2(saved1, 1);
  dup2(saved2, 2);
  close(saved1);
  close(saved2);
  CHECK(loaded);
  off_t size = lseek(out, 0, SEEK_END);
  if (size != 0) {
    char buf[200] = {0};
    pread(out, buf, sizeof buf - 1, 0);
    fprintf(stderr, "the library wrote %ld bytes: %s\n", (long)size, buf);
    failures++;
  }
  close(out);
  unlink(out_path);
  unlink(flic_path);
}

/* Only the seven exports and the ordinal table are visible. */
static void case_symbols(void) {
  char cmd[600];
  snprintf(cmd, sizeof cmd, "nm -D --defined-only '%s'", lib_path);
  FILE* p = popen(cmd, "r");
  CHECK(p != NULL);
  if (!p) return;
  enum { N = 22 };
  static const char* const wanted[N] = {
      "INITFLIC", "NUMBEROFFRAMES", "READFRAMES", "ZINDELO", "DONEFLIC", "FLICERRORSTR", "WEP",
      "ZINDELO_EXPORTS",
      /* the host side, zindelo_host.h */
      "zindelo_default_settings", "zindelo_configure", "zindelo_showing", "zindelo_player_keys",
      "zindelo_stop_after_passes", "zindelo_text_mode", "zindelo_take_key", "zindelo_on_capture_failure",
      "zindelo_on_display_failed", "zindelo_set_title", "zindelo_set_window", "zindelo_on_picture",
      "zindelo_on_picture_shown", "zindelo_set_timing"};
  int seen[N] = {0};
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
    char* at = strchr(name, '@'); /* a version suffix, if any */
    if (at) *at = 0;
    int k = 0;
    while (k < N && strcmp(name, wanted[k]) != 0) k++;
    if (k == N) {
      fprintf(stderr, "unexpected export: %s", line);
      failures++;
    } else {
      seen[k] = 1;
    }
  }
  CHECK(pclose(p) == 0);
  for (int k = 0; k < N; k++)
    if (!seen[k]) {
      fprintf(stderr, "missing export: %s\n", wanted[k]);
      failures++;
    }
}

/* The host side: the display chosen by the call (PNGs in the directory it
 * names, though the environment says none), a playback that stops by itself
 * after two passes, the text mode back and no key left behind; after
 * playback it is too late to choose. */
static void case_host_side(void) {
  write_fixture();
  if (!load()) return;
  void (*defaults)(struct zindelo_settings*);
  int (*configure)(const struct zindelo_settings*);
  unsigned (*showing)(void);
  void (*stop_after)(uint32_t);
  void (*text_mode)(void);
  int32_t (*take_key)(void);
  void* e[6] = {dlsym(lib, "zindelo_default_settings"), dlsym(lib, "zindelo_configure"),
                dlsym(lib, "zindelo_showing"),          dlsym(lib, "zindelo_stop_after_passes"),
                dlsym(lib, "zindelo_text_mode"),        dlsym(lib, "zindelo_take_key")};
  for (int k = 0; k < 6; k++) CHECK(e[k] != NULL);
  if (!e[0] || !e[1] || !e[2] || !e[3] || !e[4] || !e[5]) return;
  memcpy(&defaults, &e[0], sizeof(void*));
  memcpy(&configure, &e[1], sizeof(void*));
  memcpy(&showing, &e[2], sizeof(void*));
  memcpy(&stop_after, &e[3], sizeof(void*));
  memcpy(&text_mode, &e[4], sizeof(void*));
  memcpy(&take_key, &e[5], sizeof(void*));

  struct zindelo_settings s;
  defaults(&s);
  CHECK(s.display == ZINDELO_DISPLAY_NONE); /* what the environment says */
  CHECK(showing() == 0);
  char dir[] = "/tmp/zhostcapXXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  s.display = ZINDELO_DISPLAY_CAPTURE;
  s.clock = ZINDELO_CLOCK_SIMULATED;
  s.capture_dir = dir;
  CHECK(configure(&s) == 0);
  CHECK(showing() == ZINDELO_SHOWING_CAPTURE);

  uint8_t name[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == 0);
  CHECK(z.readframes(1, 0) == 0);
  stop_after(2);
  CHECK(z.zindelo(0) == 0);
  CHECK(shim_get_mode() == 0x13);
  text_mode();
  CHECK(shim_get_mode() == 3);
  CHECK(take_key() == 0x011B); /* the key that ended playback */
  CHECK(!shim_key_pressed());
  CHECK(take_key() == -1);
  z.doneflic();
  char png[64];
  snprintf(png, sizeof png, "%s/000001.png", dir);
  CHECK(access(png, R_OK) == 0); /* the cleared page, black */
  s.display = ZINDELO_DISPLAY_NONE;
  CHECK(configure(&s) == -1);
  CHECK(showing() == ZINDELO_SHOWING_CAPTURE);
  unload();
  unlink(png);
  rmdir(dir);
  unlink(flic_path);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: host LIBRARY CASE\n");
    return 2;
  }
  lib_path = argv[1];
  const char* c = argv[2];
  if (!strcmp(c, "bind"))
    case_bind();
  else if (!strcmp(c, "errorstr"))
    case_errorstr();
  else if (!strcmp(c, "frames_at_load"))
    case_frames_at_load();
  else if (!strcmp(c, "load_in_13h"))
    case_load_mode(0x13, 3);
  else if (!strcmp(c, "load_in_3"))
    case_load_mode(3, 3);
  else if (!strcmp(c, "load_in_7"))
    case_load_mode(7, 7);
  else if (!strcmp(c, "unload_after_play"))
    case_unload_restores(0);
  else if (!strcmp(c, "wep_then_unload_after_play"))
    case_unload_restores(1);
  else if (!strcmp(c, "unload_without_play"))
    case_unload_untouched(0);
  else if (!strcmp(c, "unload_after_doneflic"))
    case_unload_untouched(1);
  else if (!strcmp(c, "key_pending"))
    case_key_pending();
  else if (!strcmp(c, "symbols"))
    case_symbols();
  else if (!strcmp(c, "prints_nothing"))
    case_prints_nothing();
  else if (!strcmp(c, "threads"))
    case_threads();
  else if (!strcmp(c, "fork_keeps_the_turn"))
    case_fork_keeps_the_turn();
  else if (!strcmp(c, "host_side"))
    case_host_side();
  else {
    fprintf(stderr, "no case %s\n", c);
    return 2;
  }
  if (failures) fprintf(stderr, "%s: %d failed checks\n", c, failures);
  return failures ? 1 : 0;
}
