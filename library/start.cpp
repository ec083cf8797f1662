// The library's start and end.  Kept in an archive of its own that is linked
// after the engine, display, timer and run time, so that the loader runs this
// start after their static initialisers (it runs them in link order).
#include "engine/Brenmoor.h"
#include "platform/rtl/crt.h"
#include "platform/rtl/graph.h"
#include "platform/rtl/system.h"

namespace {

// Library start, when the loader maps the library: the run time, the
// console (which leaves the display in a text mode and records it), the
// graphics kernel's defaults, then the engine's start-up hook.
__attribute__((constructor)) void LibraryStart() {
  rtl::SystemInit(true);
  rtl::CrtInit();
  rtl::GraphInit();
  Brenmoor::StartUp();
}

// Library end when the loader unloads the library without WEP having been
// called (dlclose, or the host's normal end).
__attribute__((destructor)) void LibraryEnd() { rtl::RunExitChain(); }

}  // namespace
