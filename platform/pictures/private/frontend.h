// Inside the pictures layer: the frontends, what a person sees
// (frontend*.cpp, window/), and the stream they are fed from (stream.cpp).
// The machine reaches this layer only through what it registered
// (Outputs, platform/vpc/private/machine.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vpc/private/machine.h"
#include "platform/vpc/vpc.h"

namespace vpc::dev {

// One is chosen at power-on and opened when something is first to be shown.
class Frontend {
 public:
  virtual ~Frontend() = default;
  virtual void Start() {}
  // The picture stream (stream.cpp), on the thread that fed it: a picture
  // comes on screen.  Its pointers are valid only during the call.
  virtual void PictureShown(const StreamPicture&) {}
  // What is on screen changed (a picture shown, nothing any more) or the
  // note did, on the thread that changed it: a frontend drawing on a thread
  // of its own wakes it, to take the stream's picture (StreamShownPicture).
  virtual void Changed() {}
  // The video BIOS has just set a text mode, on the program's thread: what
  // the program writes to its console next must be readable.
  virtual void TextModeSet() {}
  // Put the window or the terminal back.  Must be safe to call twice and from
  // a signal's shutdown path.
  virtual void Stop() {}
  // The process stops (Ctrl+Z): put the terminal back as Stop does, but come
  // back at Resume (the process continued in the foreground) with the whole
  // picture.  Both are called from a signal's handler.
  virtual void Suspend() {}
  virtual void Resume() {}
  // A window opens while it is still being made (so that its making runs
  // beside the program's first waits): 1 made, 0 not yet, -1 it cannot be
  // (with `why`), -2 it was made and is lost (with `why`: its display
  // server's connection broke, its thread failed).  Asked on the program's
  // thread at every wait while it is a window's.
  virtual int Opened(std::string& why) {
    (void)why;
    return 1;
  }
};
// A started window, or nullptr with `why` when none can be shown.
std::unique_ptr<Frontend> MakeWindowFrontend(std::string& why);
// Standard output is a terminal whose foreground is this process's group.
bool TerminalUsable();
// The terminal may be given colours (not TERM=dumb, no NO_COLOR); else
// false with `why` in words.
bool TerminalColoured(std::string& why);
// nullptr unless TerminalUsable and TerminalColoured.
std::unique_ptr<Frontend> MakeTerminalFrontend();
// nullptr (and CaptureFailed called) when DIR cannot take the capture;
// `replace`: earlier captures in DIR are removed rather than refused.
std::unique_ptr<Frontend> MakeCaptureFrontend(const std::string& dir, bool replace);
// The capture display could not write `path` (errno `error`): kept for the
// host's hook, which is called once the machine's locks are let go.
void CaptureFailed(const std::string& path, int error);
// Power-on makes the first choice (a window or a terminal is not opened
// then: power-on may run under the dynamic loader's lock); the video BIOS
// opens it at the first graphics mode.  The machine stops the frontend at
// exit and on a signal that ends the process (StopFrontend must be safe to
// call twice).
void ChooseFrontend();
// A window that will be wanted is made ahead, hidden, while the program
// loads (a host's explicit choice: never under the dynamic loader's lock).
void PrepareFrontend();
void FrontendGraphicsModeSet();
void StopFrontend();
// The signal path's stop and continue: no lock, no allocation.
void SuspendFrontend();
void ResumeFrontend();

void FrontendTextModeSet();
// The stream's events for the current frontend (kept alive against a change
// of frontend), and whether it takes them.  After them, with no lock of the
// machine held: a failure they met goes to the host's hook.
bool FrontendWantsPictures();
void FrontendPictureShown(const StreamPicture& picture);
void FrontendChanged();
void FrontendAfterPictures();
// The program waits: a window still being made is asked whether it could be
// (and the host told when it could not).
void FrontendOpening();

// A picture as the stream keeps it: palette indices and the palette
// (8-bit), with its pixel shape (StreamPicture's).
struct IndexedPicture {
  int width = 0, height = 0;    // 0x0: nothing is shown
  std::vector<uint8_t> pixels;  // width * height indices
  uint8_t palette[768] = {};
  int pixel_x = 1, pixel_y = 1;
};

// stream.cpp
// The machine's side (Outputs): at a wait of the program, whether the stream
// takes the VGA's picture now; and that picture (nullptr: a text mode).
Take StreamAtWait();
void StreamVgaPicture(const FedPicture* picture, uint64_t clock);
// The stream ends (`text`: because a text mode was set, so nothing is on
// screen any more), or starts afresh with nothing delivered (Reset).
void StreamEnd(bool text = false);
void StreamReset();
// ShownPicture without the power-on check, for frontend threads.
bool StreamShownPicture(Picture& out, uint64_t& serial);
// The same picture as the stream has it (indices and palette), with its
// index; false when nothing is shown.
bool StreamShownIndexed(IndexedPicture& out, uint64_t& index);
// 8-bit RGB of an indexed picture, by its palette.
void ExpandPicture(const IndexedPicture& pic, std::vector<uint8_t>& rgb);

}  // namespace vpc::dev
