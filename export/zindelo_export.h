/* Zindelo's exporter: the picture stream of zindelo_host.h made into an
 * animated GIF or a lossless animated WebP, exact to the colour and to the
 * millisecond as far as the format allows.
 *
 * Every picture goes in with its own palette (a GIF's local colour table
 * where it differs from the first picture's), with no dithering and no
 * quantising.  Equal consecutive pictures are one frame, their times added.
 * A GIF counts hundredths of a second: each frame's delay comes from the
 * running total of the machine's milliseconds, so the GIF's clock stays
 * within 5 ms of the machine's at every frame; a picture that would get less
 * than 2 hundredths (which browsers show as 10) is merged into the next, its
 * time carried (the last picture, into the one before).  A WebP counts
 * milliseconds and only a picture of 0 ms is merged.
 *
 * The file is written under no name in OUT's directory and takes OUT's name
 * (replacing an older OUT) only once complete: a failed, cancelled or
 * interrupted export leaves nothing behind.
 *
 * The playback is held whole (zindelo_hold), so that no other thread's call
 * lands between its calls:
 *
 *   if (zindelo_hold() != 0) ... another thread's call: nothing done, try later
 *   struct zindelo_exporter *e = zindelo_export_begin("out.gif", 0, 0);
 *   if (zindelo_on_picture(zindelo_export_picture, e) != 0) ... cancel e, release
 *   ... INITFLIC, READFRAMES, ZINDELO, zindelo_text_mode, DONEFLIC ...
 *   zindelo_on_picture(NULL, NULL);   held: it is not refused
 *   zindelo_release();
 *   struct zindelo_export_result r;
 *   if (zindelo_export_end(e, &r) != 0) fprintf(stderr, "%s\n", r.message);
 *
 * or, the same in one call: zindelo_play with on_picture
 * zindelo_export_picture and user e, then zindelo_export_end.
 */
#ifndef ZINDELO_EXPORT_H
#define ZINDELO_EXPORT_H

#include <stdint.h>

#include "zindelo_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZINDELO_EXPORT_GIF 1
#define ZINDELO_EXPORT_WEBP 2

/* The format OUT's name asks for by its ending (.gif, .webp, in any case),
 * or 0. */
int zindelo_export_format(const char *out);
/* The endings known, for messages: ".gif, .webp". */
const char *zindelo_export_formats(void);

struct zindelo_export_result {
  uint32_t pictures;          /* pictures received */
  uint32_t frames;            /* frames in the file */
  uint32_t merged_equal;      /* pictures equal to the one before, merged into it */
  uint32_t merged_short;      /* pictures too short for the format, merged */
  uint64_t milliseconds;      /* the machine's time over every picture */
  uint64_t file_milliseconds; /* the frames' time in the file */
  int32_t error;              /* 0, or the system's error number */
  char message[1024];         /* on failure: "OUT: why", e.g. "out.gif: No space left on device" */
};

/* The exporter's handle. */
struct zindelo_exporter;

/* Starts an export to OUT in `format` (a ZINDELO_EXPORT_*, 0: by OUT's
 * name), to be played `plays` times (0: for ever).  OUT's directory is
 * checked and the file begun at once (OUT's name may be as long as a name
 * may be, NAME_MAX bytes); a failure is kept and told by
 * zindelo_export_status and zindelo_export_end.  OUT NULL (with a format)
 * writes nothing and only counts.  NULL only when memory runs out (errno
 * ENOMEM).  No call here ends the host's process or throws: a failed
 * allocation anywhere is that call's failure, ENOMEM. */
struct zindelo_exporter *zindelo_export_begin(const char *out, int format, uint32_t plays);
/* Takes one picture; a zindelo_picture_fn, `export` the handle.  After a
 * failure it takes nothing more.  A picture larger than the format holds
 * fails the export (EFBIG, "a WebP is at most 16383 pixels wide"; a GIF's
 * limit is 65535). */
void zindelo_export_picture(const struct zindelo_picture *picture, void *export_);
/* The counts so far; 0, or -1 once the export has failed (result's error
 * and message say why).  `result` may be NULL. */
int zindelo_export_status(const struct zindelo_exporter *e, struct zindelo_export_result *result);
/* Writes the rest, gives the file OUT's name and frees the handle: 0, or -1
 * (nothing left behind; result's error and message say why).  An export
 * that received no picture fails (ENODATA).  A file is told written only
 * when every call of the encoder succeeded.  `result` may be NULL.
 * A handle the player library of this process still holds as a picture
 * callback's user (zindelo_on_picture, zindelo_on_picture_shown) is let go
 * first: the callback is turned off.  While the library is in another call
 * it refuses that; then this returns -1 with EBUSY and frees nothing, and
 * the export goes on (call again once the playback is over). */
int zindelo_export_end(struct zindelo_exporter *e, struct zindelo_export_result *result);
/* Drops the export and frees the handle; OUT is untouched.  0, or -1 (freed
 * nothing) for a handle still held as zindelo_export_end says. */
int zindelo_export_cancel(struct zindelo_exporter *e);

/* How the pictures are shown, set before the first picture (0, or -1 for
 * a bad value, a handle that failed or an export already under way).
 * Scale: ZINDELO_EXPORT_SCALE_NONE, the pictures as they are (the default);
 * ZINDELO_EXPORT_SCALE_4_3, the system's sizes (320x200, 320x400, whose
 * pixels are not square) by whole factors per axis to their smallest 4:3
 * size, 1600x1200 for both (5 x 6 and 5 x 3), and every other size as it
 * is; N > 0, N times that.  Every pixel of the file is a copy of one pixel
 * of the picture: no interpolation, the palette exact. */
#define ZINDELO_EXPORT_SCALE_NONE 0
#define ZINDELO_EXPORT_SCALE_4_3 (-1)
int zindelo_export_scale(struct zindelo_exporter *e, int scale);
/* The factors per axis `scale` gives a picture of width x height with the
 * stream's pixel shape for that size (5:6 and 5:3 for the system's sizes,
 * square for the rest): 0, or -1 for a bad value.  An export takes the
 * shape each picture carries (pixel_x : pixel_y, whole factors up to 16;
 * any other shape, square). */
int zindelo_export_scale_factors(int scale, int width, int height, int *x, int *y);
/* A palette index (0..255) shown transparent in every picture, in a GIF
 * and a WebP; ZINDELO_EXPORT_TRANSPARENT_AUTO, the index of the first
 * picture's top-left pixel; ZINDELO_EXPORT_TRANSPARENT_NONE (the default).
 * Every other pixel keeps its colour. */
#define ZINDELO_EXPORT_TRANSPARENT_NONE (-1)
#define ZINDELO_EXPORT_TRANSPARENT_AUTO (-2)
int zindelo_export_transparent(struct zindelo_exporter *e, int index);

/* The longest export taken: an hour of machine time over all its passes,
 * the pass zplay --info still counts.  The playback behind an export runs on
 * the simulated clock, whose cost grows with the machine time: a file's
 * delays can make a pass last months (65535 frames of 2^31 ms), which would
 * keep a core busy for minutes before anything is refused.  (The formats
 * hold longer: a GIF frame holds at most 655.35 s, and a longer picture goes
 * on in frames of one transparent pixel; a WebP frame holds 16777.215 s.) */
#define ZINDELO_EXPORT_LONGEST_MS 3600000u
/* Whether `passes` passes of the FLIC file open on `fd` (read by position,
 * its offset stays) at `speed` (0: the file's own) and `timing` (a
 * ZINDELO_TIMING_*) come within ZINDELO_EXPORT_LONGEST_MS, told from the
 * file's header and its frames' chunk counts before anything plays: 0, or
 * -1 when longer, with result's error EFBIG and its message the reason
 * alone (no file name), e.g. "a pass of over an hour (...)".  A file the
 * player would refuse as it loads is 0 here: its own refusal comes then.
 * result's milliseconds: the passes' time.  `result` may be NULL. */
int zindelo_export_check_length(int fd, uint16_t speed, uint32_t passes, int timing,
                                struct zindelo_export_result *result);

#ifdef __cplusplus
}
#endif

#endif
