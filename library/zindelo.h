/* Zindelo: a FLIC player library.  Strings are length-prefixed: one length
 * byte, then that many 8-bit characters, no terminator. */
#ifndef ZINDELO_H
#define ZINDELO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define ZINDELO_OK 0
#define ZINDELO_NOT_A_FLIC 1
#define ZINDELO_READ_ERROR 2
#define ZINDELO_WRONG_RESOLUTION 3
#define ZINDELO_INVALID_TYPE 4
#define ZINDELO_FILE_NOT_FOUND 5
#define ZINDELO_NOT_ENOUGH_MEMORY 6
#define ZINDELO_BAD_INPUT 7
#define ZINDELO_GENERAL_ERROR 8

uint8_t INITFLIC(const uint8_t *fn);
uint16_t NUMBEROFFRAMES(void);
uint8_t READFRAMES(uint16_t From, uint16_t Too);
uint8_t ZINDELO(uint16_t Speed);
void DONEFLIC(void);
void FLICERRORSTR(uint8_t ErrorNr, uint8_t result[256]);
uint16_t WEP(uint16_t value);

/* Binding by ordinal: ordinals 1..7, ended by an entry whose ordinal is 0. */
struct zindelo_export {
  uint16_t ordinal;
  const char *name;
  void *entry;
};
extern const struct zindelo_export ZINDELO_EXPORTS[];

#ifdef __cplusplus
}
#endif

#endif
