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
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "library/zindelo.h"
#include "library/zindelo_host.h"
#include "tests/library/machine_shim.h"
#include "tests/support/check.h"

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

/* ---- threads: calls must not overlap, and any thread may make any call
 * when no other is in progress. */

/* The host side, bound by name. */
static struct {
  int (*defaults)(struct zindelo_settings*);
  int (*configure)(const struct zindelo_settings*);
  unsigned (*showing)(void);
  int (*player_keys)(int);
  int (*stop_after)(uint32_t);
  int (*text_mode)(void);
  int32_t (*take_key)(void);
  int (*on_capture_failure)(void (*)(const char*, int));
  int (*on_display_failed)(void (*)(int, const char*));
  int (*set_title)(const char*);
  int (*set_window)(int, int);
  int (*ended_by)(void);
  int (*dropped_file)(char*, size_t);
  const char* (*failure)(void);
  int (*on_picture)(zindelo_picture_fn, void*);
  int (*on_picture_shown)(zindelo_picture_fn, void*);
  int (*hold)(void);
  int (*release)(void);
} h;

static int bind_host(void) {
  static const char* const names[] = {"zindelo_default_settings",
                                      "zindelo_configure",
                                      "zindelo_showing",
                                      "zindelo_player_keys",
                                      "zindelo_stop_after_passes",
                                      "zindelo_text_mode",
                                      "zindelo_take_key",
                                      "zindelo_on_capture_failure",
                                      "zindelo_on_display_failed",
                                      "zindelo_set_title",
                                      "zindelo_set_window",
                                      "zindelo_ended_by",
                                      "zindelo_dropped_file",
                                      "zindelo_failure",
                                      "zindelo_on_picture",
                                      "zindelo_on_picture_shown",
                                      "zindelo_hold",
                                      "zindelo_release"};
  void** slots[] = {(void**)&h.defaults,
                    (void**)&h.configure,
                    (void**)&h.showing,
                    (void**)&h.player_keys,
                    (void**)&h.stop_after,
                    (void**)&h.text_mode,
                    (void**)&h.take_key,
                    (void**)&h.on_capture_failure,
                    (void**)&h.on_display_failed,
                    (void**)&h.set_title,
                    (void**)&h.set_window,
                    (void**)&h.ended_by,
                    (void**)&h.dropped_file,
                    (void**)&h.failure,
                    (void**)&h.on_picture,
                    (void**)&h.on_picture_shown,
                    (void**)&h.hold,
                    (void**)&h.release};
  for (size_t k = 0; k < sizeof names / sizeof names[0]; k++) {
    void* e = dlsym(lib, names[k]);
    CHECK(e != NULL);
    if (!e) return 0;
    memcpy(slots[k], &e, sizeof e);
  }
  return 1;
}

/* Runs fn on a thread of its own and joins it. */
static void on_thread(void* (*fn)(void*), void* arg) {
  pthread_t t;
  CHECK(pthread_create(&t, NULL, fn, arg) == 0);
  CHECK(pthread_join(t, NULL) == 0);
}

static void* open_and_load(void* arg) {
  (void)arg;
  uint8_t name[256];
  pstring(name, flic_path);
  CHECK(z.initflic(name) == 0);
  CHECK(z.readframes(1, 0) == 0);
  return NULL;
}

static void* play_to_key(void* arg) {
  (void)arg;
  shim_push_key(0x2D78);
  CHECK(z.zindelo(0) == 0);
  CHECK(h.ended_by() == ZINDELO_ENDED_AT_PASS_END);
  return NULL;
}

/* After playback: text mode, the key, the file closed; on this thread. */
static void* finish(void* arg) {
  (void)arg;
  CHECK(h.text_mode() == 0);
  CHECK(shim_get_mode() == 3);
  CHECK(h.take_key() == 0x2D78);
  z.doneflic();
  return NULL;
}

/* Each call of a whole playback on a thread of its own. */
static void* call_initflic(void* a) {
  uint8_t name[256];
  pstring(name, (const char*)a);
  CHECK(z.initflic(name) == (strcmp((const char*)a, flic_path) == 0 ? 0 : ZINDELO_FILE_NOT_FOUND));
  return NULL;
}
static void* call_count(void* a) {
  (void)a;
  CHECK(z.numberofframes() == 1);
  return NULL;
}
static void* call_read(void* a) {
  (void)a;
  CHECK(z.readframes(1, 0) == 0);
  return NULL;
}
static void* call_done(void* a) {
  (void)a;
  z.doneflic();
  return NULL;
}

static void pattern_worker_opens_main_plays(void) {
  on_thread(open_and_load, NULL);
  CHECK(z.numberofframes() == 1);
  play_to_key(NULL);
  finish(NULL);
  /* And the main thread opens the next file itself. */
  open_and_load(NULL);
  z.doneflic();
}

static void pattern_main_opens_worker_plays(void) {
  open_and_load(NULL);
  on_thread(play_to_key, NULL);
  finish(NULL);
}

static void pattern_one_thread_per_call(void) {
  on_thread(call_initflic, flic_path);
  on_thread(call_count, NULL);
  on_thread(call_read, NULL);
  on_thread(play_to_key, NULL);
  on_thread(finish, NULL);
}

static void pattern_failed_open_then_worker_opens(void) {
  static char missing[] = "/nonexistent/none.flc";
  call_initflic(missing);
  /* The failed open is released by whoever comes next. */
  on_thread(call_done, NULL);
  on_thread(open_and_load, NULL);
  play_to_key(NULL);
  finish(NULL);
  /* Without the DONEFLIC in between, from yet another thread. */
  call_initflic(missing);
  on_thread(call_done, NULL);
  on_thread(open_and_load, NULL);
  on_thread(call_done, NULL);
}

/* Every export and every host-side call that changes something, from a
 * thread while a call is in progress: each refused, with the reason. */
static void refused_everything(const char* why) {
  uint8_t name[256], msg[256];
  struct zindelo_settings s;
  memset(&s, 0, sizeof s);
  pstring(name, flic_path);
  const uint8_t mode = shim_get_mode();
  CHECK(z.initflic(name) == ZINDELO_GENERAL_ERROR);
  CHECK(strstr(h.failure(), why) != NULL);
  CHECK(z.readframes(1, 0) == ZINDELO_GENERAL_ERROR);
  CHECK(z.zindelo(0) == ZINDELO_GENERAL_ERROR);
  CHECK(z.numberofframes() == 0);
  z.doneflic();
  CHECK(z.wep(0) == ZINDELO_GENERAL_ERROR);
  CHECK(h.defaults(&s) == ZINDELO_GENERAL_ERROR);
  CHECK(s.capture_dir == NULL); /* not written */
  s.display = ZINDELO_DISPLAY_NONE;
  CHECK(h.configure(&s) == ZINDELO_GENERAL_ERROR);
  CHECK(h.player_keys(1) == ZINDELO_GENERAL_ERROR);
  CHECK(h.stop_after(1) == ZINDELO_GENERAL_ERROR);
  CHECK(h.text_mode() == ZINDELO_GENERAL_ERROR);
  CHECK(shim_get_mode() == mode);
  CHECK(h.take_key() == -ZINDELO_GENERAL_ERROR);
  CHECK(h.on_capture_failure(NULL) == ZINDELO_GENERAL_ERROR);
  CHECK(h.on_display_failed(NULL) == ZINDELO_GENERAL_ERROR);
  CHECK(h.set_title("x") == ZINDELO_GENERAL_ERROR);
  CHECK(h.set_window(0, 1) == ZINDELO_GENERAL_ERROR);
  CHECK(h.on_picture(NULL, NULL) == ZINDELO_GENERAL_ERROR);
  CHECK(h.on_picture_shown(NULL, NULL) == ZINDELO_GENERAL_ERROR);
  CHECK(strstr(h.failure(), why) != NULL);
  /* What only tells serves it all the same. */
  (void)h.showing();
  z.flicerrorstr(ZINDELO_GENERAL_ERROR, msg);
  CHECK(msg[0] == 11 && memcmp(msg + 1, "Fatal error", 11) == 0);
}

/* The second thread's calls fall inside the first thread's ZINDELO every
 * time: the playback runs in simulated time until the second thread has
 * made them and pushes the key. */
static atomic_int phase;
static void wait_phase(int p) {
  while (atomic_load(&phase) < p) sched_yield();
}

static uint32_t polls_before;
static void* overlapping(void* arg) {
  (void)arg;
  wait_phase(1);
  while (shim_key_polls() < polls_before + 3) sched_yield(); /* some passes in */
  CHECK(shim_get_mode() == 0x13);
  refused_everything("another thread");
  CHECK(shim_get_mode() == 0x13); /* the picture's mode stays */
  shim_push_key(0x011B);
  return NULL;
}

static void pattern_host_side_from_a_second_thread_while_playing(void) {
  open_and_load(NULL);
  pthread_t t;
  atomic_store(&phase, 0);
  CHECK(pthread_create(&t, NULL, overlapping, NULL) == 0);
  polls_before = shim_key_polls(); /* the earlier patterns' */
  atomic_store(&phase, 1);
  CHECK(z.zindelo(0) == 0);
  CHECK(pthread_join(t, NULL) == 0);
  /* Nothing the second thread did reached the playback or the key. */
  CHECK(h.failure()[0] == 0);
  CHECK(z.numberofframes() == 1);
  CHECK(h.text_mode() == 0);
  CHECK(h.take_key() == 0x011B);
  z.doneflic();
}

/* A second thread taking keys in a loop while the first plays a bounded
 * playback: the playback still ends after its passes.  Refused while the
 * playback runs; a call that falls between ZINDELO's return and the end of
 * the loop has its turn and may take the key that ended it. */
static atomic_int second_took;
static void* taking_keys(void* arg) {
  (void)arg;
  wait_phase(1);
  while (atomic_load(&phase) < 2) {
    int32_t k = h.take_key();
    if (k != -ZINDELO_GENERAL_ERROR && k != -1) atomic_store(&second_took, k);
  }
  return NULL;
}

static void pattern_take_key_in_a_loop_while_playing(void) {
  open_and_load(NULL);
  pthread_t t;
  atomic_store(&phase, 0);
  atomic_store(&second_took, -1);
  CHECK(pthread_create(&t, NULL, taking_keys, NULL) == 0);
  CHECK(h.stop_after(5) == 0);
  atomic_store(&phase, 1);
  CHECK(z.zindelo(0) == 0);
  atomic_store(&phase, 2);
  CHECK(pthread_join(t, NULL) == 0);
  const int32_t mine = h.take_key();
  CHECK((mine == 0x011B) != (atomic_load(&second_took) == 0x011B)); /* the key, once */
  z.doneflic();
}

static const struct {
  const char* name;
  void (*run)(void);
} patterns[] = {
    {"worker opens, main plays", pattern_worker_opens_main_plays},
    {"main opens, worker plays", pattern_main_opens_worker_plays},
    {"one thread per call", pattern_one_thread_per_call},
    {"failed INITFLIC on one thread, then a worker opens", pattern_failed_open_then_worker_opens},
    {"host-side calls from a second thread while playing",
     pattern_host_side_from_a_second_thread_while_playing},
    {"zindelo_take_key in a loop on a second thread", pattern_take_key_in_a_loop_while_playing},
};

static void case_thread_patterns(void) {
  write_fixture();
  if (!load() || !bind_host()) return;
  for (size_t i = 0; i < sizeof patterns / sizeof patterns[0]; i++) {
    int before = atomic_load(&failures);
    patterns[i].run();
    if (atomic_load(&failures) != before) fprintf(stderr, "pattern failed: %s\n", patterns[i].name);
  }
  unload();
  unlink(flic_path);
}

/* A call from inside a hook or handler the library runs, on its thread:
 * refused, and the call it came from goes on to its end. */
static int hook_calls = 0;
static void call_back_in(void) {
  hook_calls++;
  refused_everything("inside a call");
}
static void capture_hook(const char* path, int error) {
  (void)path;
  (void)error;
  call_back_in();
}
static void display_handler(int display, const char* why) {
  (void)display;
  (void)why;
  call_back_in();
}

/* During ZINDELO: the capture's DIR gone before the first picture, or a
 * window on a display server that is not there. */
static void case_nested_from_hook(int capture) {
  write_fixture();
  if (!load() || !bind_host()) return;
  struct zindelo_settings s;
  CHECK(h.defaults(&s) == 0);
  char dir[] = "/tmp/zhostnestXXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  s.clock = ZINDELO_CLOCK_SIMULATED;
  if (capture) {
    CHECK(h.on_capture_failure(capture_hook) == 0);
    s.display = ZINDELO_DISPLAY_CAPTURE;
    s.capture_dir = dir;
  } else {
    CHECK(h.on_display_failed(display_handler) == 0);
    setenv("DISPLAY", ":65000", 1); /* no such server */
    s.display = ZINDELO_DISPLAY_WINDOW;
  }
  CHECK(h.configure(&s) == 0);
  CHECK(hook_calls == 0);
  rmdir(dir);
  open_and_load(NULL);
  CHECK(h.stop_after(2) == 0);
  CHECK(z.zindelo(0) == 0); /* returns: no hang */
  /* A window is made while the file loads, so one that cannot be made may be
   * told at a later wait: at the latest when the text mode comes back. */
  if (capture) CHECK(hook_calls == 1);
  CHECK(z.numberofframes() == 1); /* the DONEFLIC from the hook did nothing */
  CHECK(h.text_mode() == 0);
  CHECK(hook_calls == 1);
  CHECK(h.take_key() == 0x011B);
  z.doneflic();
  unload();
  unlink(flic_path);
}

/* A playback held whole: between this thread's calls another thread's
 * change nothing (a hold of its own included), the holder's calls nest, a
 * call from inside a callback stays refused, and the last release gives the
 * library back. */
static void* refused_while_held(void* arg) {
  (void)arg;
  refused_everything("another thread holds the library");
  CHECK(h.hold() == ZINDELO_GENERAL_ERROR);
  CHECK(h.release() == ZINDELO_GENERAL_ERROR); /* holds nothing */
  CHECK(h.on_picture(NULL, NULL) == ZINDELO_GENERAL_ERROR);
  return NULL;
}
static void* served_after_release(void* arg) {
  (void)arg;
  CHECK(z.numberofframes() == 1);
  CHECK(h.hold() == 0);
  CHECK(h.release() == 0);
  return NULL;
}
static atomic_int from_callback[3];
static void held_callback(const struct zindelo_picture* p, void* user) {
  (void)p, (void)user;
  atomic_store(&from_callback[0], h.hold());
  atomic_store(&from_callback[1], h.release());
  atomic_store(&from_callback[2], h.on_picture(NULL, NULL));
}
static void case_hold(void) {
  write_fixture();
  if (!load() || !bind_host()) return;
  CHECK(h.release() == ZINDELO_GENERAL_ERROR);
  CHECK(strstr(h.failure(), "does not hold") != NULL);
  CHECK(h.hold() == 0);
  CHECK(h.hold() == 0); /* nested */
  open_and_load(NULL);
  CHECK(h.failure()[0] == 0);
  on_thread(refused_while_held, NULL);
  CHECK(z.numberofframes() == 1); /* the other thread's DONEFLIC did nothing */
  CHECK(h.on_picture(held_callback, NULL) == 0);
  CHECK(h.stop_after(1) == 0);
  CHECK(z.zindelo(0) == 0);
  CHECK(h.text_mode() == 0);
  for (int k = 0; k < 3; k++) CHECK(atomic_load(&from_callback[k]) == ZINDELO_GENERAL_ERROR);
  CHECK(h.on_picture(NULL, NULL) == 0);
  CHECK(h.take_key() == 0x011B);
  CHECK(h.release() == 0);
  on_thread(refused_while_held, NULL); /* one hold is left */
  CHECK(h.release() == 0);
  on_thread(served_after_release, NULL);
  CHECK(h.release() == ZINDELO_GENERAL_ERROR);
  z.doneflic();
  unload();
  unlink(flic_path);
}

/* The playback sequence (zindelo_play): the callbacks set before are back
 * after it, on every path out; a hook's calls are refused; another thread's
 * calls in between change nothing; an interrupted playback leaves no key
 * behind for the next; a refused descriptor does nothing. */
static int (*play_file)(struct zindelo_playback*, struct zindelo_playback_result*);
static int (*interrupt_play)(void);
static atomic_int heard_before, heard_mine;
static void before_cb(const struct zindelo_picture* p, void* user) {
  (void)p;
  CHECK(user == &heard_before);
  atomic_fetch_add(&heard_before, 1);
}
static void mine_cb(const struct zindelo_picture* p, void* user) {
  (void)p;
  CHECK(user == &heard_mine);
  atomic_fetch_add(&heard_mine, 1);
}
static int hook_answer, hook_saw_frames;
static int loaded_hook(struct zindelo_playback* p, void* user) {
  CHECK(user == &heard_mine);
  CHECK(h.stop_after(1) == ZINDELO_GENERAL_ERROR); /* from inside: refused */
  CHECK(z.numberofframes() == 0);
  hook_saw_frames = 1;
  p->passes = 2; /* the hook may change what is played */
  return hook_answer;
}
static atomic_int others_done;
static void* others_during(void* arg) {
  (void)arg;
  while (!atomic_load(&others_done)) {
    /* Harmless before and after the playback; in between, refused. */
    z.doneflic();
    const int rc = h.stop_after(0);
    CHECK(rc == -1 || rc == ZINDELO_GENERAL_ERROR);
    sched_yield();
  }
  return NULL;
}
static void* interrupts(void* arg) {
  (void)arg;
  while (shim_key_polls() < polls_before + 20) sched_yield();
  while (interrupt_play() != 0) sched_yield();
  return NULL;
}
static uint32_t push_at;
static void* pushes_late(void* arg) {
  (void)arg;
  while (shim_key_polls() < push_at && !atomic_load(&others_done)) sched_yield();
  shim_push_key(0x2D78);
  return NULL;
}
static void case_playback(void) {
  write_fixture();
  if (!load() || !bind_host()) return;
  void* e[2] = {dlsym(lib, "zindelo_play"), dlsym(lib, "zindelo_interrupt")};
  CHECK(e[0] != NULL && e[1] != NULL);
  if (!e[0] || !e[1]) return;
  memcpy(&play_file, &e[0], sizeof(void*));
  memcpy(&interrupt_play, &e[1], sizeof(void*));
  CHECK(interrupt_play() == 1); /* nothing plays */
  CHECK(h.on_picture(before_cb, &heard_before) == 0);

  struct zindelo_playback p;
  struct zindelo_playback_result r;
  memset(&p, 0, sizeof p);
  p.size = sizeof p;
  p.file = flic_path;
  p.on_picture = mine_cb;
  p.user = &heard_mine;
  p.loaded = loaded_hook;
  p.passes = 1;

  /* Refused descriptors: nothing opened, nothing set. */
  static const struct {
    uint32_t size;
    uint8_t timing, keys;
    const char* file;
  } refused[] = {
      {sizeof p - 1, 0, 0, NULL}, {sizeof p, 2, 0, NULL}, {sizeof p, 0, 3, NULL}, {sizeof p, 0, 0, ""}};
  char long_name[300];
  memset(long_name, 'a', sizeof long_name - 1);
  long_name[sizeof long_name - 1] = 0;
  for (size_t k = 0; k < sizeof refused / sizeof refused[0]; k++) {
    struct zindelo_playback q = p;
    q.size = refused[k].size;
    q.timing = refused[k].timing;
    q.player_keys = refused[k].keys;
    if (refused[k].file) q.file = long_name;
    CHECK(play_file(&q, &r) == ZINDELO_GENERAL_ERROR);
    CHECK(h.failure()[0] != 0);
    CHECK(r.played == 0 && r.key == -1);
  }
  CHECK(play_file(NULL, NULL) == ZINDELO_GENERAL_ERROR);
  CHECK(hook_saw_frames == 0);

  /* A file that is not there: INITFLIC's code; the hook is not run. */
  struct zindelo_playback missing = p;
  missing.file = "/nonexistent/none.flc";
  CHECK(play_file(&missing, &r) == ZINDELO_FILE_NOT_FOUND);
  CHECK(r.played == 0 && hook_saw_frames == 0);

  /* The hook stops it: its value, nothing played, the file closed. */
  hook_answer = 77;
  CHECK(play_file(&p, &r) == 77);
  CHECK(hook_saw_frames == 1 && r.played == 0 && r.frames == 1);
  CHECK(z.readframes(1, 0) != 0); /* closed */
  CHECK(atomic_load(&heard_mine) == 0);

  /* Played, another thread calling all the while. */
  hook_answer = 0;
  pthread_t t;
  atomic_store(&others_done, 0);
  CHECK(pthread_create(&t, NULL, others_during, NULL) == 0);
  CHECK(play_file(&p, &r) == 0);
  atomic_store(&others_done, 1);
  CHECK(pthread_join(t, NULL) == 0);
  CHECK(r.played == 1 && r.ended_by == ZINDELO_ENDED_AT_PASS_END && r.key == 0x011B);
  CHECK(atomic_load(&heard_mine) > 0);
  CHECK(atomic_load(&heard_before) == 0);
  CHECK(z.readframes(1, 0) != 0); /* closed */
  CHECK(shim_get_mode() == 3);    /* the text mode back */

  /* Interrupted from another thread in the middle of 100000 passes. */
  p.loaded = NULL;
  p.passes = 100000;
  polls_before = shim_key_polls();
  CHECK(pthread_create(&t, NULL, interrupts, NULL) == 0);
  CHECK(play_file(&p, &r) == 0);
  CHECK(pthread_join(t, NULL) == 0);
  CHECK(r.played == 1 && r.ended_by == ZINDELO_ENDED_BY_INTERRUPT);
  CHECK(shim_key_polls() < polls_before + 100000);

  /* The callback set before is back, and nothing of the interrupted
   * playback is left: a playback until a key ends by the key pushed after
   * the interrupted one's last pass would have come, not by that pass's. */
  open_and_load(NULL);
  const uint32_t start = shim_key_polls();
  push_at = polls_before + 100000 + 10;
  CHECK(push_at > start);
  atomic_store(&others_done, 0);
  CHECK(pthread_create(&t, NULL, pushes_late, NULL) == 0);
  CHECK(z.zindelo(0) == 0);
  atomic_store(&others_done, 1); /* ended before its key: it need not wait */
  CHECK(pthread_join(t, NULL) == 0);
  CHECK(h.text_mode() == 0);
  CHECK(h.take_key() == 0x2D78);
  CHECK(atomic_load(&heard_before) > 0);
  CHECK(interrupt_play() == 1); /* the stop was not kept */
  z.doneflic();
  unload();
  unlink(flic_path);
}

/* During zindelo_configure: a capture DIR refused at once (a file), a
 * terminal asked for where standard output is none. */
static void case_nested_from_configure(void) {
  write_fixture();
  if (!load() || !bind_host()) return;
  struct zindelo_settings s;
  CHECK(h.defaults(&s) == 0);
  CHECK(h.on_capture_failure(capture_hook) == 0);
  CHECK(h.on_display_failed(display_handler) == 0);
  s.clock = ZINDELO_CLOCK_SIMULATED;
  s.display = ZINDELO_DISPLAY_CAPTURE;
  s.capture_dir = flic_path; /* a file, not a directory */
  CHECK(h.configure(&s) == 0);
  CHECK(hook_calls == 1);
  int out = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  s.display = ZINDELO_DISPLAY_TERMINAL;
  CHECK(h.configure(&s) == 0);
  dup2(out, 1);
  close(out);
  close(null);
  CHECK(hook_calls == 2);
  /* The library is whole: a playback goes through. */
  open_and_load(NULL);
  play_to_key(NULL);
  finish(NULL);
  unload();
  unlink(flic_path);
}

/* zindelo_configure long after loading, the machine's real clock running
 * meanwhile (its interrupts are the machine's own, not a program's): the
 * settings still take. */
static void case_configure_late(void) {
  write_fixture();
  setenv("VPC_CLOCK", "real", 1);
  if (!load() || !bind_host()) return;
  struct timespec ts = {0, 200 * 1000 * 1000};
  nanosleep(&ts, NULL);
  struct zindelo_settings s;
  CHECK(h.defaults(&s) == 0);
  CHECK(s.clock == ZINDELO_CLOCK_REAL);
  char dir[] = "/tmp/zhostlateXXXXXX";
  CHECK(mkdtemp(dir) != NULL);
  s.display = ZINDELO_DISPLAY_CAPTURE;
  s.clock = ZINDELO_CLOCK_SIMULATED;
  s.capture_dir = dir;
  CHECK(h.configure(&s) == 0);
  CHECK(h.failure()[0] == 0);
  CHECK(h.showing() == ZINDELO_SHOWING_CAPTURE);
  open_and_load(NULL);
  CHECK(h.stop_after(1) == 0);
  CHECK(z.zindelo(0) == 0);
  char png[64];
  snprintf(png, sizeof png, "%s/000001.png", dir);
  CHECK(access(png, R_OK) == 0);
  /* Once a playback has begun it is too late, and said so. */
  CHECK(h.configure(&s) == -1);
  CHECK(strstr(h.failure(), "too late") != NULL);
  z.doneflic();
  unload();
  unlink(png);
  rmdir(dir);
  unlink(flic_path);
}

/* A process that may not start another thread (RLIMIT_NPROC; as root,
 * after becoming nobody, for whom the limit counts): the library loads,
 * tells why it cannot play in real time, and plays in simulated time, which
 * needs no thread.  Nothing ends the process. */
static void case_thread_limit(void) {
  write_fixture();
  chmod(flic_path, 0644);
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, NULL) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(91);
    pthread_t t;
    if (pthread_create(&t, NULL, call_done, NULL) == 0) _exit(92); /* the limit holds */
    setenv("VPC_CLOCK", "real", 1);
    if (!load() || !bind_host()) _exit(93);
    uint8_t name[256];
    pstring(name, flic_path);
    CHECK(z.initflic(name) == ZINDELO_GENERAL_ERROR);
    CHECK(strstr(h.failure(), "thread") != NULL);
    z.doneflic();
    struct zindelo_settings s;
    CHECK(h.defaults(&s) == 0);
    s.clock = ZINDELO_CLOCK_REAL;
    CHECK(h.configure(&s) == ZINDELO_GENERAL_ERROR);
    CHECK(strstr(h.failure(), "thread") != NULL);
    s.clock = ZINDELO_CLOCK_SIMULATED;
    CHECK(h.configure(&s) == 0);
    open_and_load(NULL);
    play_to_key(NULL);
    finish(NULL);
    /* _exit: the leak checker's own thread could not start either. */
    _exit(atomic_load(&failures) ? 1 : 0);
  }
  int status = -1;
  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "child: %s %d\n", WIFEXITED(status) ? "exit" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    failures++;
  }
  unlink(flic_path);
}

/* With the player keys, q, Esc and Ctrl+C as a key stop the playback in the
 * middle of its pass and ZINDELO returns; the host tells them apart from a
 * pass's end.  Nothing ends the process. */
static void quits_in_child(void) {
  if (!load() || !bind_host()) _exit(90);
  static const struct {
    uint16_t key;
    int ended;
  } quits[] = {{0x1071, ZINDELO_ENDED_BY_QUIT},
               {0x011B, ZINDELO_ENDED_BY_QUIT},
               {0x2E03, ZINDELO_ENDED_BY_INTERRUPT},
               {0x2D78, ZINDELO_ENDED_AT_PASS_END}};
  open_and_load(NULL);
  for (size_t i = 0; i < sizeof quits / sizeof quits[0]; i++) {
    CHECK(h.player_keys(1) == 0);
    shim_push_key(quits[i].key);
    CHECK(z.zindelo(0) == 0);
    CHECK(h.ended_by() == quits[i].ended);
    CHECK(h.player_keys(0) == 0);
    /* A quit leaves no key; another key stays for the host. */
    CHECK(h.take_key() == (quits[i].ended == ZINDELO_ENDED_AT_PASS_END ? quits[i].key : -1));
  }
  /* A file dropped on the window ends the playback too, and the host takes
   * its path (once; cut to the room given, with its whole length told). */
  char path[16];
  CHECK(h.dropped_file(path, sizeof path) == 0);
  CHECK(h.player_keys(1) == 0);
  shim_drop_file("/tmp/dropped here.flc");
  CHECK(z.zindelo(0) == 0);
  CHECK(h.ended_by() == ZINDELO_ENDED_BY_DROP);
  CHECK(h.player_keys(0) == 0);
  CHECK(h.take_key() == -1);
  CHECK(h.dropped_file(path, sizeof path) == 21);
  CHECK(strcmp(path, "/tmp/dropped he") == 0);
  CHECK(h.dropped_file(path, sizeof path) == 0);
  /* Without the player keys a drop is kept and ends nothing. */
  shim_drop_file("/tmp/b.fli");
  shim_push_key(0x2D78);
  CHECK(z.zindelo(0) == 0);
  CHECK(h.ended_by() == ZINDELO_ENDED_AT_PASS_END);
  CHECK(h.take_key() == 0x2D78);
  CHECK(h.dropped_file(path, sizeof path) == 10);
  CHECK(strcmp(path, "/tmp/b.fli") == 0);
  z.doneflic();
  unload();
}

/* In a child whose own status says it got to its end: a library that ended
 * the process itself would give another. */
static void case_quit_returns(void) {
  write_fixture();
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    quits_in_child();
    exit(atomic_load(&failures) ? 1 : 42);
  }
  int status = -1;
  CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 42);
  unlink(flic_path);
}

/* A child of fork carries on with the file its parent opened.
 * (The open file's position is shared with the child, so the frames are
 * read before the fork.) */
static void case_fork_keeps_the_file(void) {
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
  enum { N = 36 };
  static const char* const wanted[N] = {
      "INITFLIC", "NUMBEROFFRAMES", "READFRAMES", "ZINDELO", "DONEFLIC", "FLICERRORSTR", "WEP",
      "ZINDELO_EXPORTS",
      /* the host side, zindelo_host.h */
      "zindelo_default_settings", "zindelo_configure", "zindelo_showing", "zindelo_player_keys",
      "zindelo_speed_factor", "zindelo_set_name", "zindelo_stop_after_passes", "zindelo_text_mode",
      "zindelo_take_key", "zindelo_on_capture_failure", "zindelo_on_display_failed", "zindelo_set_title",
      "zindelo_set_window", "zindelo_on_picture", "zindelo_on_picture_shown", "zindelo_picture_user",
      "zindelo_set_timing", "zindelo_ended_by", "zindelo_failure", "zindelo_hold", "zindelo_release",
      "zindelo_play", "zindelo_interrupt", "zindelo_show_any", "zindelo_play_refused", "zindelo_refused_note",
      "zindelo_file_facts", "zindelo_dropped_file"};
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
  int (*defaults)(struct zindelo_settings*);
  int (*configure)(const struct zindelo_settings*);
  unsigned (*showing)(void);
  int (*stop_after)(uint32_t);
  int (*text_mode)(void);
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
  CHECK(stop_after(0) == -1); /* at least 1 */
  CHECK(stop_after(2) == 0);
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
  else if (!strcmp(c, "thread_patterns"))
    case_thread_patterns();
  else if (!strcmp(c, "nested_from_capture_hook"))
    case_nested_from_hook(1);
  else if (!strcmp(c, "nested_from_display_handler"))
    case_nested_from_hook(0);
  else if (!strcmp(c, "nested_from_configure"))
    case_nested_from_configure();
  else if (!strcmp(c, "configure_late"))
    case_configure_late();
  else if (!strcmp(c, "thread_limit"))
    case_thread_limit();
  else if (!strcmp(c, "quit_returns"))
    case_quit_returns();
  else if (!strcmp(c, "fork_keeps_the_file"))
    case_fork_keeps_the_file();
  else if (!strcmp(c, "host_side"))
    case_host_side();
  else if (!strcmp(c, "hold"))
    case_hold();
  else if (!strcmp(c, "playback"))
    case_playback();
  else {
    fprintf(stderr, "no case %s\n", c);
    return 2;
  }
  if (failures) fprintf(stderr, "%s: %d failed checks\n", c, failures);
  return failures ? 1 : 0;
}
