// C wrappers over the machine's C++ interface, for the C host.
#include "tests/library/machine_shim.h"

#include "platform/vpc/vpc.h"

extern "C" {

void shim_set_mode(uint8_t mode) { vpc::BiosSetMode(mode); }
uint8_t shim_get_mode(void) { return vpc::BiosGetMode(); }
void shim_push_key(uint16_t key) { vpc::PushKey(key); }
void shim_drop_file(const char* path) { vpc::FileDropped(path); }
int shim_key_pressed(void) { return vpc::KeyPressed() ? 1 : 0; }
uint16_t shim_read_key(void) { return vpc::ReadKey(); }
uint32_t shim_key_polls(void) { return vpc::KeyPolls(); }
// The handler goes out as an integer wide enough for a pointer, so C code can compare handlers
// without their C++ type.
uintptr_t shim_get_vec(uint8_t vector) { return reinterpret_cast<uintptr_t>(vpc::GetIntVec(vector)); }
void shim_log_enable(int on) { vpc::LogEnable(on != 0); }

size_t shim_log_take(struct shim_event* out, size_t max) {
  size_t n = 0;
  for (const vpc::Event& e : vpc::LogTake()) {
    // Tested before the store, so a `max` of 0 never touches `out`; with `max` 2 and three events,
    // the first two are stored and 2 is returned.
    if (n == max) break;
    // Kinds without a C counterpart still take a slot, as SHIM_OTHER, which keeps the log's order.
    shim_ev kind = e.kind == vpc::Ev::Out8     ? SHIM_OUT8
                   : e.kind == vpc::Ev::Out16  ? SHIM_OUT16
                   : e.kind == vpc::Ev::SetVec ? SHIM_SETVEC
                                               : SHIM_OTHER;
    out[n++] = shim_event{kind, e.a, e.b, e.p};
  }
  return n;
}

}  // extern "C"
