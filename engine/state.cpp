// The engine's one state.  At load every pointer is nil, every number 0, no
// file is open, and the system timer is the machine's own.
#include "engine/Brenmoor.h"

namespace Brenmoor {

rtl::ExitProcPtr Chain = nullptr;
bool TimerRestored = true;
FramesList StartFrame = nullptr;
FramesList CurrentFrame = nullptr;
int32_t Offset = 0;
rtl::File flicfile;
bool flicopen = false;
FLIHead head{};
int32_t filespeed = 0;
FrameHead fhead{};
uint8_t* data = nullptr;
uint8_t curpal[256][3] = {};
bool frametiming = false;

}  // namespace Brenmoor
