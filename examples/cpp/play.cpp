// Plays a FLIC file with Zindelo until a key is pressed:  play FILE
#include <zindelo.h>
#include <zindelo_host.h>

#include <cstdio>
#include <string>

// Strings cross the library as a length byte, then the text.
static std::string Message(uint8_t code) {
  uint8_t buf[256];
  FLICERRORSTR(code, buf);
  return std::string(reinterpret_cast<const char*>(buf + 1), buf[0]);
}

int main(int argc, char** argv) {
  const std::string file = argc == 2 ? argv[1] : "";
  if (file.empty() || file.size() > 255) {
    std::fprintf(stderr, "usage: play FILE\n");
    return 2;
  }
  uint8_t name[256] = {uint8_t(file.size())};
  file.copy(reinterpret_cast<char*>(name + 1), file.size());
  std::printf("Zindelo %d.%d.%d\n", ZINDELO_VERSION_MAJOR, ZINDELO_VERSION_MINOR, ZINDELO_VERSION_PATCH);
  uint8_t rc = INITFLIC(name);
  if (rc == 0) rc = READFRAMES(1, 0);
  if (rc == 0) std::printf("%u frames; any key ends\n", NUMBEROFFRAMES());
  std::fflush(stdout);
  if (rc == 0) rc = ZINDELO(0);
  zindelo_text_mode();  // the library leaves the picture's mode on
  zindelo_take_key();   // and the key that ended playback waiting
  DONEFLIC();
  if (rc != 0) std::fprintf(stderr, "%s: %s\n", file.c_str(), Message(rc).c_str());
  return rc;
}
