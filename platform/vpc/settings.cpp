// The machine's settings from the environment: every VPC_* variable is read
// here and nowhere else.  A value is taken only in exactly one of its
// accepted forms; anything else (blanks around it, a sign, another base, an
// exponent, a number out of range, a name not on the list) is refused with
// one line on standard error, once, and the default stays.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vpc/private/machine.h"
#include "platform/vpc/vpc.h"

namespace vpc {
namespace {

template <typename T>
struct Name {
  const char* text;
  T value;
};

constexpr Name<Display> kDisplays[] = {{"auto", Display::Auto},
                                       {"none", Display::None},
                                       {"window", Display::Window},
                                       {"terminal", Display::Terminal},
                                       {"capture", Display::Capture}};
constexpr Name<ClockMode> kClocks[] = {{"real", ClockMode::Real}, {"simulated", ClockMode::Simulated}};
constexpr Name<KeySource> kKeys[] = {{"stdin", KeySource::Stdin}, {"none", KeySource::None}};

// Decimal digits and at most one binary suffix; nothing before or after.
bool ParseBytes(const char* s, uint64_t& out) {
  uint64_t v = 0;
  const char* p = s;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v > kMaxMemory) return false;  // keeps the arithmetic far from wrapping
    v = v * 10 + uint64_t(*p - '0');
  }
  if (p == s) return false;
  unsigned shift = 0;
  switch (*p) {
    case '\0':
      break;
    case 'K':
    case 'k':
      shift = 10;
      ++p;
      break;
    case 'M':
    case 'm':
      shift = 20;
      ++p;
      break;
    case 'G':
    case 'g':
      shift = 30;
      ++p;
      break;
    default:
      return false;
  }
  if (*p != '\0' || v > (kMaxMemory >> shift)) return false;
  out = v << shift;
  return true;
}

// 268435456 -> "256M": the shortest exact form.
std::string BytesText(uint64_t v) {
  const char* suffix = "";
  if (v != 0 && v % (uint64_t(1) << 30) == 0)
    v >>= 30, suffix = "G";
  else if (v != 0 && v % (uint64_t(1) << 20) == 0)
    v >>= 20, suffix = "M";
  else if (v != 0 && v % (uint64_t(1) << 10) == 0)
    v >>= 10, suffix = "K";
  return std::to_string(v) + suffix;
}

// The value as a C string literal would show it, so the complaint stays on
// one line whatever the variable holds.
std::string Quoted(const char* s) {
  std::string q = "\"";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      q += '\\';
      q += char(*p);
    } else if (*p < 0x20 || *p >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      q += hex;
    } else {
      q += char(*p);
    }
  }
  return q + '"';
}

// The settings are read again at every power-on and by the host's side of
// the library: each refused value is said once in a process, the first time.
std::mutex said_mu;
std::vector<std::string> said;  // "VAR=value", guarded by said_mu

bool SaidBefore(const char* var, const char* value) {
  const std::string key = std::string(var) + "=" + value;
  dev::Lock lk(said_mu);
  for (const std::string& s : said)
    if (s == key) return true;
  said.push_back(key);
  return false;
}

void Refuse(const char* var, const char* value, const std::string& wants, const std::string& kept) {
  if (SaidBefore(var, value)) return;
  std::string line =
      std::string("vpc: ") + var + "=" + Quoted(value) + " refused (" + wants + "); using " + kept + "\n";
  // One write, so that the line does not interleave with another process's.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

template <typename T, size_t N>
void ReadName(const char* var, const Name<T> (&names)[N], T& field) {
  const char* v = std::getenv(var);
  if (!v) return;
  std::string wants = "one of";
  const char* kept = "";
  for (const auto& n : names) {
    if (std::strcmp(v, n.text) == 0) {
      field = n.value;
      return;
    }
    wants += std::string(" ") + n.text;
    if (n.value == field) kept = n.text;
  }
  Refuse(var, v, wants, kept);
}

}  // namespace

Settings EnvironmentSettings() {
  Settings s;
  ReadName("VPC_DISPLAY", kDisplays, s.display);
  ReadName("VPC_CLOCK", kClocks, s.clock);
  ReadName("VPC_KEYS", kKeys, s.keys);
  if (const char* v = std::getenv("VPC_MEMORY")) {
    if (!ParseBytes(v, s.memory)) {
      Refuse("VPC_MEMORY", v,
             "bytes from 0 to " + BytesText(kMaxMemory) + ": decimal digits, optionally K, M or G",
             BytesText(s.memory));
    }
  }
  if (const char* v = std::getenv("VPC_CAPTURE_DIR")) {
    // Any name the system takes, but not none at all.
    if (*v != '\0' && std::strlen(v) < 4096) {
      s.capture_dir = v;
    } else {
      Refuse("VPC_CAPTURE_DIR", v, "a directory name", Quoted(s.capture_dir.c_str()));
    }
  }
  return s;
}

}  // namespace vpc
