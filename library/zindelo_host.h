/* Zindelo's host side: what a program that plays through the seven exports
 * of zindelo.h does around them, the way the system's own test program does
 * it on a PC.  Choose the machine's display, clock and keys before the first
 * picture; after ZINDELO returns, put the text mode back and take the key
 * that ended playback.  Optional: the keys a player expects (q, Esc, closing
 * the window end the process at once, space pauses), and a playback that ends
 * by itself after N passes. */
#ifndef ZINDELO_HOST_H
#define ZINDELO_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the picture goes. */
#define ZINDELO_DISPLAY_AUTO                                 \
  0 /* a window when a display server is reachable, else the \
       terminal when standard output is one in the foreground */
#define ZINDELO_DISPLAY_NONE 1
#define ZINDELO_DISPLAY_WINDOW 2
#define ZINDELO_DISPLAY_TERMINAL 3
#define ZINDELO_DISPLAY_CAPTURE 4  /* a PNG per picture (8-bit, its palette), in capture_dir */
#define ZINDELO_DISPLAY_PICTURES 5 /* nothing shown: the pictures go to zindelo_on_picture only */
/* How the machine's clock runs. */
#define ZINDELO_CLOCK_REAL 0
#define ZINDELO_CLOCK_SIMULATED 1 /* virtual time: as fast as decoding allows, the same every run */
/* Where keys come from besides the window. */
#define ZINDELO_KEYS_STDIN 0 /* standard input (a terminal passes keys as typed) */
#define ZINDELO_KEYS_NONE 1

struct zindelo_settings {
  uint8_t display;          /* ZINDELO_DISPLAY_* */
  uint8_t clock;            /* ZINDELO_CLOCK_* */
  uint8_t keys;             /* ZINDELO_KEYS_* */
  uint8_t replace_captures; /* 1: earlier captures in capture_dir are removed first; 0: such
                               a directory is refused (a capture failure) */
  const char *capture_dir;  /* for ZINDELO_DISPLAY_CAPTURE; NULL: the current directory */
};

/* The settings the machine would take from the user's environment (the VPC_*
 * variables), a starting point for zindelo_configure. */
void zindelo_default_settings(struct zindelo_settings *settings);
/* Sets the machine up; call it before the first INITFLIC.  0, or -1 when it
 * is too late (a picture has been set up or the timer programmed: nothing
 * changed then).  The strings are copied. */
int zindelo_configure(const struct zindelo_settings *settings);

/* Called once when a capture cannot be written (its directory cannot be
 * made or holds earlier captures, a picture cannot be written), with the
 * file's name and the system's error number, on the thread that met it; the
 * host may end the process there.  Set it before zindelo_configure. */
void zindelo_on_capture_failure(void (*hook)(const char *path, int error));

/* Called when the window or the terminal asked for cannot be shown (known
 * when playback sets its first graphics mode): what failed (a
 * ZINDELO_DISPLAY_*) and why, in words; the machine goes on with nothing
 * shown, or the terminal.  Set it before zindelo_configure. */
void zindelo_on_display_failed(void (*handler)(int display, const char *why));

/* The window's title (UTF-8), e.g. the file's name; "Zindelo" until set.
 * A window that is open takes it at once.  May be called at any time. */
void zindelo_set_title(const char *title);

/* How the window opens: fullscreen 1 covers the screen (Alt+Enter still
 * toggles), 0 a window; scale 1..8 makes the window scale times 320x240,
 * 0 lets the machine choose from the screen's size.  Read when the window
 * opens, so call it before the first INITFLIC.  0, or -1 (nothing changed)
 * for a fullscreen other than 0/1 or a scale above 8. */
int zindelo_set_window(int fullscreen, int scale);

/* What shows the picture now, and whether keys can come: bits of */
#define ZINDELO_SHOWING_WINDOW 1
#define ZINDELO_SHOWING_TERMINAL 2
#define ZINDELO_SHOWING_CAPTURE 4
#define ZINDELO_KEYS_FROM_STDIN 8 /* standard input can bring keys (a terminal of ours, a pipe) */
unsigned zindelo_showing(void);

/* q, Q, Esc and closing the window end the process at once, after the
 * library's exit procedure has put the timer back and the window or the
 * terminal are back, with status 0; Ctrl+C as SIGINT does; space pauses the
 * machine's clock and resumes it.  Off until turned on; every other key
 * keeps the library's rule (playback ends after the pass). */
void zindelo_player_keys(int on);
/* The next ZINDELO ends after `passes` passes (at least 1), as if a key had
 * been pressed during the last one. */
void zindelo_stop_after_passes(uint32_t passes);

/* The picture stream: every picture the display shows, in order, with how
 * long it stayed on screen.  The machine looks when the program waits: a
 * picture in which some pixel's colour differs from the one shown now is a
 * new picture, and the one before leaves.  The picture up when ZINDELO
 * returns leaves then (as at a text mode or a change of display).  On the
 * simulated clock the stream is the same every run. */
struct zindelo_picture {
  uint16_t width, height;   /* 320x200 or 320x400 */
  const uint8_t *pixels;    /* width * height palette indices, row after row */
  const uint8_t *palette;   /* 256 x (r, g, b), 8-bit: each 6-bit v as (v << 2) | (v >> 4),
                               the window's and the PNGs' colours */
  uint32_t milliseconds;    /* how long it stayed on screen, machine time: the running total
                               is rounded once, so the sum over the stream never drifts; 0
                               for a picture being shown */
  uint32_t index;           /* 0, 1, 2, ... from the first picture after the callback was set */
};
typedef void (*zindelo_picture_fn)(const struct zindelo_picture *picture, void *user);
/* Called as each picture leaves the screen, on the thread that plays (inside
 * ZINDELO, or the call that ended the picture: zindelo_text_mode), in order.
 * The pointers are valid only during the call: nothing to free, nothing to
 * keep.  A picture leaving in the callback's own calls (zindelo_text_mode
 * from inside it) is handed over at the next wait instead.  NULL turns it
 * off.  Works with every display; ZINDELO_DISPLAY_PICTURES shows nothing
 * else. */
void zindelo_on_picture(zindelo_picture_fn fn, void *user);
/* The same pictures as each is shown (milliseconds 0), for a live display. */
void zindelo_on_picture_shown(zindelo_picture_fn fn, void *user);

/* How playback is timed, for the next ZINDELO (a separate call, so that
 * struct zindelo_settings stays as hosts were compiled against it): */
#define ZINDELO_TIMING_SYSTEM 0 /* the default: one wait and one picture per chunk (the system's rule) */
#define ZINDELO_TIMING_FRAMES 1 /* one picture per frame, after all its chunks, each up for the
                                   file's speed (what the file's author timed, what other players
                                   show); a frame of no chunks holds the picture for that time too */
/* 0, or -1 (nothing changed) for an unknown value. */
int zindelo_set_timing(int timing);

/* After ZINDELO: the 80x25 text mode back (the library leaves the picture's
 * mode). */
void zindelo_text_mode(void);
/* Takes the key that is waiting (the one that ended playback), and whatever
 * more bytes that key left on a terminal: -1 when none waits, else the key
 * as the BIOS gives it (scan code << 8 | ASCII code). */
int32_t zindelo_take_key(void);

#ifdef __cplusplus
}
#endif

#endif
