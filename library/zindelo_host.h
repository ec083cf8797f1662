/* Zindelo's host side: what a program that plays through the seven exports
 * of zindelo.h does around them, the way the system's own test program does
 * it on a PC.  Choose the machine's display, clock and keys before the first
 * picture; after ZINDELO returns, put the text mode back and take the key
 * that ended playback.  Optional: the keys a player expects (q, Esc, closing
 * the window stop playback at once, space pauses), and a playback that ends
 * by itself after N passes.
 *
 * The calls that change something keep the threads rule of zindelo.h: made
 * while another call of the library is in progress (another thread's, or the
 * one running the hook or handler this call is made from), or while another
 * thread holds the library (zindelo_hold), they change nothing and return
 * ZINDELO_GENERAL_ERROR (zindelo_take_key: -ZINDELO_GENERAL_ERROR), and
 * zindelo_failure says why.  zindelo_showing, zindelo_ended_by and
 * zindelo_failure only tell: any thread may call them at any time.
 *
 * Every hook, handler and callback the host gives the library must return
 * to it: no longjmp out of one, no C++ exception through it (the engine's
 * frames are not made to be unwound).  One that does not return leaves the
 * call it ran inside unfinished for good: the library stays taken, every
 * later call of every thread is refused with ZINDELO_GENERAL_ERROR, and the
 * timer and the terminal are put back only when the process ends.  Ending
 * the process from inside one (exit) is allowed. */
#ifndef ZINDELO_HOST_H
#define ZINDELO_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A playback held whole.  Each call takes the library for as long as it
 * runs; a playback is a sequence of them, and another thread's call could
 * land in between (a DONEFLIC between READFRAMES and ZINDELO, an unset
 * callback refused unseen).  zindelo_hold takes the library for this thread
 * until the matching zindelo_release: in between, this thread's calls go
 * through as usual, and every other thread's call (a hold included) changes
 * nothing and is refused as if a call were in progress.  Holds nest: the
 * library is given back at the last release.  A call from inside a hook,
 * handler or callback stays refused, the holder's own thread's included.
 * zindelo_hold: 0, or ZINDELO_GENERAL_ERROR (nothing held) while another
 * thread's call or hold is in progress, or from inside a call; try again
 * later.  zindelo_release: 0, or ZINDELO_GENERAL_ERROR when this thread holds
 * nothing, or from inside a call.  A thread that ends holding the library
 * leaves it held for good.  zindelo_play (below) holds it for its whole
 * playback. */
int zindelo_hold(void);
int zindelo_release(void);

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
 * variables), a starting point for zindelo_configure.  0, or -1 for NULL. */
int zindelo_default_settings(struct zindelo_settings *settings);
/* Sets the machine up.  It can be called at any time before the first
 * export, however long after loading the library, and again until a
 * playback begins.  It cannot once ZINDELO has set up a picture or
 * programmed the timer (or the host has itself written a port or set a video
 * mode of the machine through libvpc): it returns -1 then and changes
 * nothing.  0 when done; ZINDELO_GENERAL_ERROR when the settings were taken
 * but the machine cannot run with them (its real clock needs a thread the
 * process may not have; the simulated clock needs none), or when refused
 * (threads rule).  zindelo_failure says why.  The strings are copied. */
int zindelo_configure(const struct zindelo_settings *settings);

/* Called once when a capture cannot be written (its directory cannot be
 * made or holds earlier captures, a picture cannot be written), with the
 * file's name and the system's error number, on the thread that met it,
 * from inside the call that met it (zindelo_configure, ZINDELO): the host
 * may end the process there; the library's calls are refused there.  Set it
 * before zindelo_configure.  0, or ZINDELO_GENERAL_ERROR when refused. */
int zindelo_on_capture_failure(void (*hook)(const char *path, int error));

/* Called when the window or the terminal asked for cannot be shown (known
 * in zindelo_configure, or while playback runs, from inside ZINDELO: a window
 * is made while the file loads, so at the latest when zindelo_text_mode
 * puts the text mode back): what failed (a ZINDELO_DISPLAY_*) and why, in words;
 * the machine goes on with nothing shown, or the terminal.  A window that
 * was shown and is lost (its display server ends or drops the connection,
 * the window's module fails) is told the same way, at the program's next
 * wait, with why "the window was lost: REASON"; nothing is shown from then
 * on, and with the player keys on, playback ends at once (ZINDELO returns
 * ZINDELO_OK, zindelo_ended_by tells ZINDELO_ENDED_BY_LOST_DISPLAY), else it
 * goes on unseen.  A window another program destroys is closed, as by its
 * close button (Esc).  No display's failure ends the process.  Only the calls
 * that tell serve it there.  Set it before zindelo_configure. */
int zindelo_on_display_failed(void (*handler)(int display, const char *why));

/* The window's title (UTF-8), e.g. the file's name; "Zindelo" until set.
 * A window that is open takes it at once.  0, or ZINDELO_GENERAL_ERROR when
 * refused. */
int zindelo_set_title(const char *title);

/* How the window opens: fullscreen 1 covers the screen (Alt+Enter and f
 * still toggle), 0 a window; scale 1..8 makes the window scale times 320x240
 * (the picture's 4:3 box scale x 240 lines high), 0 lets the machine choose
 * the largest whole multiple within four fifths of the screen.  Read when the
 * window is made, so call it before zindelo_configure.  0; -1 (nothing
 * changed) for a fullscreen other than 0/1 or a scale above 8; or, when the
 * window would not fit the screen (a scale above 1 connects to the display
 * server to know), the largest scale that fits, and nothing changed; or
 * ZINDELO_GENERAL_ERROR when refused. */
int zindelo_set_window(int fullscreen, int scale);

/* What shows the picture now, and whether keys can come: bits of */
#define ZINDELO_SHOWING_WINDOW 1
#define ZINDELO_SHOWING_TERMINAL 2
#define ZINDELO_SHOWING_CAPTURE 4
#define ZINDELO_KEYS_FROM_STDIN 8 /* standard input can bring keys (a terminal of ours, a pipe) */
unsigned zindelo_showing(void);

/* The keys a player expects: q, Q, Esc and closing the window stop playback
 * at once, in the middle of a pass, and ZINDELO returns ZINDELO_OK, as after
 * a key (zindelo_ended_by tells which); Ctrl+C typed as a key (a window's)
 * does the same.  Ctrl+C in a terminal is the signal SIGINT, which ends the
 * process (the terminal and the timer put back first) unless the host
 * handles SIGINT itself.  Space pauses the machine's clock and resumes it.
 * Off until turned on; every other key keeps the library's rule (playback
 * ends after the pass).  No key ever ends the host's process.  0, or
 * ZINDELO_GENERAL_ERROR when refused. */
int zindelo_player_keys(int on);
/* The speed of the playbacks from now on, as a factor of the file's own
 * (the real clock's rate: the pictures are those of every speed; the
 * player's [ ] { } keys change it, Backspace makes it 1 again): 0; -1
 * (nothing changed) outside 1/64..64; or ZINDELO_GENERAL_ERROR when
 * refused. */
int zindelo_speed_factor(double factor);
/* The name the player's s key gives the pictures it writes: NAME-NUMBER.png
 * in the current directory, NAME being `name` without its directory and
 * extension ("zindelo" until a host names it, or for NULL or ""): the file's
 * name as its user knows it.  0, or ZINDELO_GENERAL_ERROR when refused. */
int zindelo_set_name(const char *name);
/* The next ZINDELO ends after `passes` passes (at least 1), as if a key had
 * been pressed during the last one.  0; -1 (nothing changed) for 0 passes;
 * or ZINDELO_GENERAL_ERROR when refused. */
int zindelo_stop_after_passes(uint32_t passes);

/* How the last ZINDELO ended: */
#define ZINDELO_ENDED_AT_PASS_END 0     /* a key found at the end of a pass, or the passes asked for */
#define ZINDELO_ENDED_BY_QUIT 1         /* q, Esc or the window closed (the player keys) */
#define ZINDELO_ENDED_BY_INTERRUPT 2    /* Ctrl+C as a key (the player keys); a player ends as SIGINT does */
#define ZINDELO_ENDED_BY_FAILURE 3      /* a result other than ZINDELO_OK */
#define ZINDELO_ENDED_BY_LOST_DISPLAY 4 /* the window was lost (zindelo_on_display_failed) */
#define ZINDELO_ENDED_BY_DROP 5         /* a file was dropped on the window (the player keys) */
#define ZINDELO_ENDED_BY_NEXT 6         /* > or Enter (the player keys with ZINDELO_PLAYER_KEYS_FILES) */
#define ZINDELO_ENDED_BY_PREVIOUS 7     /* < (the same) */
int zindelo_ended_by(void);
/* The file last dropped on the window (which ends a playback with the player
 * keys on: ZINDELO_ENDED_BY_DROP), for the host to play next, taken: its
 * path's length in bytes, the path in `path` (NUL-terminated, cut to fit
 * `size`); 0 when none was dropped since it was last taken; or
 * ZINDELO_GENERAL_ERROR when refused. */
int zindelo_dropped_file(char *path, size_t size);

/* The picture stream: every picture the display shows, in order, with how
 * long it stayed on screen.  The machine looks when the program waits: a
 * picture in which some pixel's colour differs from the one shown now is a
 * new picture, and the one before leaves.  The picture up when ZINDELO
 * returns leaves then (as at a text mode or a change of display).  On the
 * simulated clock the stream is the same every run. */
struct zindelo_picture {
  uint16_t width, height;    /* 320x200 or 320x400; any size from zindelo_play_refused */
  const uint8_t *pixels;     /* width * height palette indices, row after row */
  const uint8_t *palette;    /* 256 x (r, g, b), 8-bit: each 6-bit v as (v << 2) | (v >> 4),
                                the window's and the PNGs' colours; a refused file's own */
  uint32_t milliseconds;     /* how long it stayed on screen, machine time: the running total
                                is rounded once, so the sum over the stream never drifts; 0
                                for a picture being shown */
  uint32_t index;            /* 0, 1, 2, ... from the first picture after the callback was set */
  uint16_t pixel_x, pixel_y; /* the shape of one pixel, width to height: 5:6 and 5:3 for the
                                system's two sizes (the 4:3 box), 1:1 for most others */
};
typedef void (*zindelo_picture_fn)(const struct zindelo_picture *picture, void *user);
/* Called as each picture leaves the screen, on the thread that plays (inside
 * ZINDELO, or the call that ended the picture: zindelo_text_mode), in order.
 * The pointers are valid only during the call: nothing to free, nothing to
 * keep.  The library's calls that change something are refused from
 * inside it (the threads rule), as from inside every hook.  NULL turns it
 * off.  Works with every display; ZINDELO_DISPLAY_PICTURES shows nothing
 * else.  0, or ZINDELO_GENERAL_ERROR when refused: then nothing changed,
 * and the callback registered before (if any) is still called, so that a
 * host must not free what its user pointer points at until this returned
 * 0 for NULL. */
int zindelo_on_picture(zindelo_picture_fn fn, void *user);
/* The same pictures as each is shown (milliseconds 0), for a live display. */
int zindelo_on_picture_shown(zindelo_picture_fn fn, void *user);
/* Whether `user` is the user pointer of a callback set now: bits of */
#define ZINDELO_PICTURE_USER_LEFT 1  /* zindelo_on_picture's */
#define ZINDELO_PICTURE_USER_SHOWN 2 /* zindelo_on_picture_shown's */
/* or 0 (always for NULL).  Only tells: any thread may call it at any time,
 * so that what frees a user's data (the exporter's zindelo_export_end) can
 * see first that the library no longer holds it. */
int zindelo_picture_user(const void *user);

/* How playback is timed, for the next ZINDELO (a separate call, so that
 * struct zindelo_settings stays as hosts were compiled against it): */
#define ZINDELO_TIMING_SYSTEM 0 /* the default: one wait and one picture per chunk (the system's rule) */
#define ZINDELO_TIMING_FRAMES                                         \
  1 /* one picture per frame, after all its chunks, each up for the   \
       file's speed (what the file's author timed, what other players \
       show); a frame of no chunks holds the picture for that time too */
/* 0, or -1 (nothing changed) for an unknown value, or ZINDELO_GENERAL_ERROR
 * when refused. */
int zindelo_set_timing(int timing);

/* The files the system refuses: another size than 320x200 and 320x400, a
 * prefix chunk or another chunk before frame 1, a frame of magic F5FAh, a
 * chunk type the system does not read, a frame longer than 65520 bytes, a
 * file cut off inside a frame or holding fewer frames than its header
 * counts.  The seven exports keep refusing them; a host that wants them
 * shown anyway turns this on (off by default): zindelo_play then plays such
 * a file through zindelo_play_refused in place of INITFLIC, READFRAMES and
 * ZINDELO (its loaded hook, callbacks, timing, passes and player keys as
 * for any file; nothing is loaded, so `loading` is not told), and a host
 * may call zindelo_play_refused itself.  0, or ZINDELO_GENERAL_ERROR when
 * refused. */
int zindelo_show_any(int on);
/* Plays FILE, one the system refuses, through the engine's decoders into a
 * picture of the file's own size and colours (8-bit, as the file gives
 * them), with the timing of zindelo_set_timing and the speed as ZINDELO
 * takes it (0: the file's), the whole frames the file holds, pass after
 * pass until a key (zindelo_stop_after_passes and the player keys as for
 * ZINDELO).  The pictures go to the picture stream (every display, the
 * callbacks), each with its size and pixel shape.  0 when it played
 * (zindelo_ended_by tells how it ended, zindelo_refused_note why the system
 * does not play it and how it was shown); -1 when zindelo_show_any is off
 * or the system plays FILE (play it through the exports); a ZINDELO_* code
 * for a file that cannot be shown (no FLIC, 15-, 16- or 24-bit pixels, no
 * whole frame, a picture larger than memory); zindelo_failure says why. */
int zindelo_play_refused(const char *path, uint16_t speed);
/* After zindelo_play_refused: one line, the system's reason and how the
 * file was shown, e.g. "640x480 is not a size the system plays (320x200,
 * 320x400); shown with square pixels"; "" before.  zindelo_play sets it
 * before it calls its loaded hook ("" for a file the system plays), so that
 * a host that chooses to may say it before the pictures come. */
const char *zindelo_refused_note(void);

/* What FILE holds, in the lines zplay --info opens with ("key  value", each
 * ending in a newline): its size and pixel shape, frame count and whole
 * frames, the chunks by type, a prefix chunk, whether the system plays it
 * and why not, and how long one pass lasts under both timings (`speed`: 0
 * for the file's own, else in the file's unit).  "" when FILE cannot be
 * read or is no FLIC; zindelo_failure says why.  Reads the file only (no
 * turn is taken); the text stays until this thread's next call. */
const char *zindelo_file_facts(const char *path, uint16_t speed);

/* After ZINDELO: the 80x25 text mode back (the library leaves the picture's
 * mode).  0, or ZINDELO_GENERAL_ERROR when refused. */
int zindelo_text_mode(void);
/* Takes the key that is waiting (the one that ended playback), and whatever
 * more bytes that key left on a terminal: -1 when none waits (none does
 * after a quit by the player keys), else the key as the BIOS gives it (scan
 * code << 8 | ASCII code); -ZINDELO_GENERAL_ERROR when refused. */
int32_t zindelo_take_key(void);

/* One whole playback, the sequence a host plays a file through, held
 * (zindelo_hold) from its first call to its last: the player keys on (as
 * asked), INITFLIC, READFRAMES (in steps when asked, `loading` told after
 * each), the host's `loaded` hook, the picture callbacks, the timing and
 * the passes set, ZINDELO, the player keys back, the text mode (the last
 * picture leaves there), the callbacks back as they were, the key taken,
 * the timing back, DONEFLIC.  Every setting it changed is put back and every
 * callback it set is unset on every path out, failures included.  Settings
 * of the machine (zindelo_configure, the title, the window, the failure
 * hooks) are the host's to make before. */
#define ZINDELO_PLAYER_KEYS_OFF 0     /* not turned on: left as they are */
#define ZINDELO_PLAYER_KEYS_PLAYING 1 /* on for ZINDELO */
#define ZINDELO_PLAYER_KEYS_LOADING 2 /* on from INITFLIC: a quit while loading ends at the first wait */
/* Added to either: the keys of a host that plays several files.  > and
 * Enter end the playback at once for the next file, < for the one before
 * (ZINDELO returns ZINDELO_OK, ended_by tells ZINDELO_ENDED_BY_NEXT or
 * _PREVIOUS); without it they keep the library's rule, as every other key. */
#define ZINDELO_PLAYER_KEYS_FILES 4
struct zindelo_playback {
  uint32_t size;       /* sizeof (struct zindelo_playback): later versions add fields after these */
  const char *file;    /* the file's name, as INITFLIC opens it: at most 255 bytes */
  uint16_t speed;      /* ZINDELO's Speed: 0, the file's own */
  uint8_t timing;      /* ZINDELO_TIMING_* */
  uint8_t player_keys; /* ZINDELO_PLAYER_KEYS_* */
  uint32_t passes;     /* 0: until a key; else zindelo_stop_after_passes */
  uint32_t load_steps; /* 0: one READFRAMES; else about this many, `loading` told after each */
  /* Before the first step (0 of frames) and after each step that loaded. */
  void (*loading)(unsigned loaded, unsigned frames, void *user);
  /* Once the file has loaded, before anything is set: 0 plays (with the
   * fields of *playback as the hook left them, `file` and `size` aside);
   * any other value is the host's own (choose one outside 0..8): nothing is
   * played, the file is closed, and zindelo_play returns it. */
  int (*loaded)(struct zindelo_playback *playback, void *user);
  /* Set for the playback when not NULL (zindelo_on_picture,
   * zindelo_on_picture_shown), the ones set before back after it. */
  zindelo_picture_fn on_picture, on_picture_shown;
  void *user; /* given to the hooks and the callbacks */
};
struct zindelo_playback_result {
  uint8_t played;   /* 1: ZINDELO ran (a failure is the playback's, not the file's loading) */
  uint8_t ended_by; /* ZINDELO_ENDED_*, when played */
  uint16_t frames;  /* NUMBEROFFRAMES after INITFLIC */
  int32_t key;      /* the key taken after playback (zindelo_take_key), -1 none */
};
/* The result code of INITFLIC, READFRAMES or ZINDELO, the first that
 * failed (0 when none did); what `loaded` returned when not 0; or
 * ZINDELO_GENERAL_ERROR when refused before anything was done (another
 * thread's call or hold, a call from inside a hook, no playback, a size
 * too small, an unknown timing or player keys, a name longer than 255
 * bytes), with zindelo_failure saying why, which it also says after a
 * ZINDELO_GENERAL_ERROR of INITFLIC or ZINDELO.  `result` may be NULL. */
int zindelo_play(struct zindelo_playback *playback, struct zindelo_playback_result *result);

/* Ends the playback in progress at its next wait, as Ctrl+C does with the
 * player keys on (ZINDELO returns ZINDELO_OK and zindelo_ended_by says
 * ZINDELO_ENDED_BY_INTERRUPT), whether the player keys are on or not: for a
 * host that handles its Ctrl+C on another thread than the one that plays.
 * Any thread, at any time, also while another thread holds the library; it
 * only stores, so a signal handler may call it.  0 when a playback was in
 * progress and is asked to end, 1 when none was (nothing is kept for a
 * later one). */
int zindelo_interrupt(void);

/* Why this thread's last call that failed or was refused did (a refused
 * call, a machine that cannot run, a zindelo_configure that came too late),
 * in words; "" after a call that went through.  Valid until the thread's
 * next call. */
const char *zindelo_failure(void);

#ifdef __cplusplus
}
#endif

#endif
