// The two formats, over the frames the planner chooses.
#pragma once

#include <cstdint>
#include <memory>

#include "export/output.h"
#include "export/plan.h"

namespace zexport {

class Encoder {
 public:
  virtual ~Encoder() = default;
  // Frames in order; false on failure (error() says why: an error number).
  virtual bool Add(const Frame& frame) = 0;
  // The end of the file.
  virtual bool Finish() = 0;
  virtual int error() const = 0;
};

// `plays`: how many times viewers play it, 0 for ever.  `out` may be null:
// the frames are encoded and counted, nothing written.
std::unique_ptr<Encoder> MakeGifEncoder(Output* out, uint32_t plays);
std::unique_ptr<Encoder> MakeWebpEncoder(Output* out, uint32_t plays);
// Each format's unit of time and shortest frame.
Rules GifRules();
Rules WebpRules();

}  // namespace zexport
