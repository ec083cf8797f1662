#include <stdio.h>
#include <string.h>
#include <zindelo.h>
#include <zindelo_host.h>

int main(int argc, char **argv) {
  uint8_t name[256], msg[256];
  size_t n = argc == 2 ? strlen(argv[1]) : 256;
  if (n > 255) {
    fprintf(stderr, "usage: host FILE\n");
    return 2;
  }
  struct zindelo_settings s;
  zindelo_default_settings(&s); /* the user's VPC_* settings; change any field */
  zindelo_configure(&s);        /* before the first picture */
  zindelo_player_keys(1);       /* q or Esc stop it at once, space pauses */
  name[0] = (uint8_t)n;         /* strings: a length byte, then the text */
  memcpy(name + 1, argv[1], n);
  uint8_t rc = INITFLIC(name);
  if (rc == 0) rc = READFRAMES(1, 0); /* every frame into memory */
  if (rc == 0) rc = ZINDELO(0);       /* plays until a key; 0 = the file's speed */
  zindelo_text_mode();                /* the library leaves the picture's mode on */
  zindelo_take_key();                 /* and the key that ended it waiting */
  DONEFLIC();
  if (rc) {
    FLICERRORSTR(rc, msg);
    fprintf(stderr, "%.*s\n", msg[0], (char *)msg + 1);
  }
  return rc;
}
