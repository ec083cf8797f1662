/* Put before SDL (LD_PRELOAD): its calls that put a picture on the screen
 * are refused after the first SDL_REFUSE_AFTER of them, as by a display that
 * takes no more pictures, so that a window module whose drawing fails in the
 * middle of a playback can be tried. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <stdlib.h>

static int Refused(void) {
  static int calls; /* one thread draws */
  const char* after = getenv("SDL_REFUSE_AFTER");
  return ++calls > (after ? atoi(after) : 0);
}

int SDL_UpdateWindowSurface(SDL_Window* w) {
  if (Refused()) return SDL_SetError("the test refuses to draw");
  int (*real)(SDL_Window*) = (int (*)(SDL_Window*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
  return real(w);
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* w, const SDL_Rect* rects, int n) {
  if (Refused()) return SDL_SetError("the test refuses to draw");
  int (*real)(SDL_Window*, const SDL_Rect*, int) =
      (int (*)(SDL_Window*, const SDL_Rect*, int))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
  return real(w, rects, n);
}

int SDL_RenderCopy(SDL_Renderer* r, SDL_Texture* t, const SDL_Rect* from, const SDL_Rect* to) {
  if (Refused()) return SDL_SetError("the test refuses to draw");
  int (*real)(SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*) = (int (*)(
      SDL_Renderer*, SDL_Texture*, const SDL_Rect*, const SDL_Rect*))dlsym(RTLD_NEXT, "SDL_RenderCopy");
  return real(r, t, from, to);
}
