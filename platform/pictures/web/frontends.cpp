// What a page cannot show through the machine: there is no terminal, and the
// capture display (PNG files) is the native build's.  The page's host takes
// its pictures from the picture stream instead (web/host).
#include <cerrno>

#include "platform/pictures/private/frontend.h"

namespace vpc::dev {

bool TerminalUsable() { return false; }

bool TerminalColoured(std::string& why) {
  why = "a page has no terminal";
  return false;
}

std::unique_ptr<Frontend> MakeTerminalFrontend() { return nullptr; }

std::unique_ptr<Frontend> MakeCaptureFrontend(const std::string& dir, bool) {
  CaptureFailed(dir, ENOTSUP);
  return nullptr;
}

}  // namespace vpc::dev
