// mkicon DIR: the player's icon, drawn here from one list of shapes, as
// DIR/scalable/apps/zindelo.svg and DIR/NxN/apps/zindelo.png for the sizes a
// hicolor theme holds.  A strip of film with sprocket holes, a frame of
// palette swatches, and a play sign; the PNGs are rendered from the same
// shapes with 8x8 samples a pixel, so the SVG and every PNG agree.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/rgbpng/rgbpng.h"

namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A shape in a 256 x 256 box: a rectangle with rounded corners, or a
// triangle.
struct Shape {
  bool triangle;
  double x0, y0, x1, y1, radius;  // the rectangle
  double px[3], py[3];            // the triangle
  Rgb colour;
};

std::vector<Shape> Shapes() {
  std::vector<Shape> s;
  auto rect = [&](double x0, double y0, double x1, double y1, double r, Rgb c) {
    s.push_back({false, x0, y0, x1, y1, r, {}, {}, c});
  };
  // The film.
  rect(12, 36, 244, 220, 22, {0x26, 0x28, 0x3c});
  // Its sprocket holes, above and below the picture.
  for (int i = 0; i < 7; ++i) {
    const double x = 28 + i * 30;
    rect(x, 48, x + 18, 64, 4, {0xe8, 0xe6, 0xdf});
    rect(x, 192, x + 18, 208, 4, {0xe8, 0xe6, 0xdf});
  }
  // The picture: eight swatches of a palette in two rows.
  const Rgb swatches[8] = {{0xd6, 0x28, 0x28}, {0xf7, 0x7f, 0x00}, {0xfc, 0xbf, 0x49}, {0x4c, 0xb9, 0x44},
                           {0x2a, 0x9d, 0x8f}, {0x1d, 0x6f, 0xc2}, {0x6a, 0x4c, 0x93}, {0xc4, 0x45, 0x8f}};
  for (int i = 0; i < 8; ++i) {
    const double x = 30 + (i % 4) * 49, y = 76 + (i / 4) * 52;
    rect(x, y, x + 49, y + 52, 0, swatches[i]);
  }
  // The play sign, on a dark rounded square in the middle.
  rect(94, 94, 162, 162, 34, {0x26, 0x28, 0x3c});
  Shape t{};
  t.triangle = true;
  t.px[0] = 116, t.py[0] = 108;
  t.px[1] = 116, t.py[1] = 148;
  t.px[2] = 150, t.py[2] = 128;
  t.colour = {0xff, 0xff, 0xff};
  s.push_back(t);
  return s;
}

bool Inside(const Shape& s, double x, double y) {
  if (s.triangle) {
    auto side = [&](int a, int b) {
      return (s.px[b] - s.px[a]) * (y - s.py[a]) - (s.py[b] - s.py[a]) * (x - s.px[a]);
    };
    const double d0 = side(0, 1), d1 = side(1, 2), d2 = side(2, 0);
    return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
  }
  if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1) return false;
  const double r = s.radius;
  const double cx = x < s.x0 + r ? s.x0 + r : x > s.x1 - r ? s.x1 - r : x;
  const double cy = y < s.y0 + r ? s.y0 + r : y > s.y1 - r ? s.y1 - r : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::string Hex(Rgb c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r, c.g, c.b);
  return b;
}

bool WriteSvg(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(
      f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n");
  for (const Shape& s : Shapes()) {
    if (s.triangle)
      std::fprintf(f, "  <polygon points=\"%g,%g %g,%g %g,%g\" fill=\"%s\"/>\n", s.px[0], s.py[0], s.px[1],
                   s.py[1], s.px[2], s.py[2], Hex(s.colour).c_str());
    else
      std::fprintf(f, "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" fill=\"%s\"/>\n", s.x0,
                   s.y0, s.x1 - s.x0, s.y1 - s.y0, s.radius, Hex(s.colour).c_str());
  }
  std::fprintf(f, "</svg>\n");
  return std::fclose(f) == 0;
}

bool WritePng(const std::string& path, int size) {
  const std::vector<Shape> shapes = Shapes();
  constexpr int kSub = 8;
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Premultiplied sums over the samples: each sample takes the topmost
      // shape's colour, or nothing.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double u = (x + (sx + 0.5) / kSub) * 256.0 / size, v = (y + (sy + 0.5) / kSub) * 256.0 / size;
          for (size_t i = shapes.size(); i-- > 0;) {
            if (!Inside(shapes[i], u, v)) continue;
            r += shapes[i].colour.r, g += shapes[i].colour.g, b += shapes[i].colour.b, a += 1;
            break;
          }
        }
      }
      uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
      if (a > 0) {
        p[0] = uint8_t(std::lround(r / a)), p[1] = uint8_t(std::lround(g / a)),
        p[2] = uint8_t(std::lround(b / a));
      }
      p[3] = uint8_t(std::lround(a * 255.0 / (kSub * kSub)));
    }
  }
  return rgbpng::Write(path, size, size, 4, [&](int y, uint8_t* row) {
    std::copy_n(&rgba[size_t(y) * size * 4], size_t(size) * 4, row);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkicon DIR\n");
    return 64;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  std::error_code ec;
  fs::create_directories(dir / "scalable" / "apps", ec);
  if (!WriteSvg((dir / "scalable" / "apps" / "zindelo.svg").string())) {
    std::fprintf(stderr, "mkicon: cannot write the SVG in %s\n", argv[1]);
    return 73;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    const fs::path apps = dir / (n + "x" + n) / "apps";
    fs::create_directories(apps, ec);
    if (!WritePng((apps / "zindelo.png").string(), size)) {
      std::fprintf(stderr, "mkicon: cannot write %s\n", (apps / "zindelo.png").c_str());
      return 73;
    }
  }
  return 0;
}
