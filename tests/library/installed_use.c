/* Built against an installed copy of the library through pkg-config. */
#include <stdio.h>
#include <zindelo.h>

int main(void) {
  uint8_t msg[256];
  FLICERRORSTR(ZINDELO_NOT_ENOUGH_MEMORY, msg);
  printf("%.*s|%u|%u\n", msg[0], (const char*)msg + 1, NUMBEROFFRAMES(), WEP(0));
  return 0;
}
