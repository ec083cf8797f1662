// The capture frontend: at every retrace the picture is scanned out, and
// when it differs from the last one written it goes to DIR/000001.png,
// 000002.png, ... as 8-bit RGB.  A text mode has no picture and writes none.
#include <png.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/vpc/devices.h"
#include "platform/vpc/vga.h"

namespace vpc::dev {
namespace {

bool WritePng(const std::string& path, const Picture& pic) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width),
                 static_cast<png_uint_32>(pic.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < pic.height; ++y) {
      png_write_row(png, pic.rgb.data() + size_t(y) * size_t(pic.width) * 3);
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

class CaptureFrontend : public Frontend {
 public:
  explicit CaptureFrontend(std::string dir) : dir_(std::move(dir)) {}

  void Retrace() override {
    if (stopped_.load()) return;
    // Nothing the scan-out reads has changed since the last look.
    const uint64_t version = PictureVersion();
    if (looked_ && version == version_) return;
    VgaScanOut(pic_);
    const bool same = pic_.width == 0 || (written_ && pic_.width == last_.width &&
                                          pic_.height == last_.height && pic_.rgb == last_.rgb);
    if (!same) {
      char name[32];
      std::snprintf(name, sizeof name, "/%06u.png", number_ + 1);
      if (!WritePng(dir_ + name, pic_)) return;  // tried again at the next retrace
      ++number_;
      last_ = pic_;
      written_ = true;
    }
    looked_ = true;
    version_ = version;
  }

  void Stop() override { stopped_.store(true); }

 private:
  std::string dir_;
  std::atomic<bool> stopped_{false};
  Picture pic_, last_;
  bool written_ = false;
  bool looked_ = false;     // version_ holds the picture's version last settled
  uint64_t version_ = 0;
  unsigned number_ = 0;
};

}  // namespace

std::unique_ptr<Frontend> MakeCaptureFrontend(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!std::filesystem::is_directory(dir, ec)) return nullptr;
  return std::make_unique<CaptureFrontend>(dir);
}

}  // namespace vpc::dev
