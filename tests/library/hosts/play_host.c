/* A host of libzindelo.so as a person writes one: opens a file, loads its
 * frames and plays them until a key is pressed, then closes it.
 *   play_host [LIBRARY] FILE
 * Built twice: linked against the library (FILE only), and loading it with
 * dlopen at run time (LIBRARY FILE), binding the exports by name.  The exit
 * status is the library's result code. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "library/zindelo.h"

#ifdef PLAY_HOST_DLOPEN
#include <dlfcn.h>

static uint8_t (*initflic)(const uint8_t*);
static uint8_t (*readframes)(uint16_t, uint16_t);
static uint8_t (*zindelo)(uint16_t);
static void (*doneflic)(void);

/* Object pointers to function pointers: POSIX allows it for dlsym results. */
static int bind(void* lib, const char* name, void* slot) {
  void* entry = dlsym(lib, name);
  if (!entry) fprintf(stderr, "play_host: %s: %s\n", name, dlerror());
  memcpy(slot, &entry, sizeof entry);
  return entry != NULL;
}
#else
#define initflic INITFLIC
#define readframes READFRAMES
#define zindelo ZINDELO
#define doneflic DONEFLIC
#endif

int main(int argc, char** argv) {
#ifdef PLAY_HOST_DLOPEN
  if (argc != 3) {
    fprintf(stderr, "usage: play_host LIBRARY FILE\n");
    return 64;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "play_host: %s\n", dlerror());
    return 64;
  }
  if (!bind(lib, "INITFLIC", &initflic) || !bind(lib, "READFRAMES", &readframes) ||
      !bind(lib, "ZINDELO", &zindelo) || !bind(lib, "DONEFLIC", &doneflic))
    return 64;
  const char* file = argv[2];
#else
  if (argc != 2) {
    fprintf(stderr, "usage: play_host FILE\n");
    return 64;
  }
  const char* file = argv[1];
#endif
  uint8_t name[256];
  size_t n = strlen(file);
  if (n > 255) return 64;
  name[0] = (uint8_t)n;
  memcpy(name + 1, file, n);
  uint8_t rc = initflic(name);
  if (rc == 0) rc = readframes(1, 0);
  if (rc == 0) rc = zindelo(0);
  doneflic();
#ifdef PLAY_HOST_DLOPEN
  dlclose(lib);
#endif
  return rc;
}
