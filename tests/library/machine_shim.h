/* What the C host needs of the machine, with C linkage. */
#ifndef MACHINE_SHIM_H
#define MACHINE_SHIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum shim_ev { SHIM_OUT8, SHIM_OUT16, SHIM_SETVEC, SHIM_OTHER };
struct shim_event {
  enum shim_ev kind;
  uint16_t a;  /* port or vector */
  uint32_t b;  /* value */
  uintptr_t p; /* handler */
};

void shim_set_mode(uint8_t mode);
uint8_t shim_get_mode(void);
void shim_push_key(uint16_t key);
void shim_drop_file(const char* path); /* as the window's drop */
int shim_key_pressed(void);
uint16_t shim_read_key(void);
uint32_t shim_key_polls(void);
uintptr_t shim_get_vec(uint8_t vector);
void shim_log_enable(int on);
/* Takes the log; stores at most `max` events, returns how many it stored. */
size_t shim_log_take(struct shim_event* out, size_t max);

#ifdef __cplusplus
}
#endif

#endif
