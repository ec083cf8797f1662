// The BIOS keyboard buffer and the key sources that feed it: frontends
// (PushKey), test scripts, and standard input, which is only looked at, never
// read, by KeyPressed, so a key left pending stays for the shell.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/vpc/core.h"
#include "platform/vpc/devices.h"

namespace vpc {
namespace {

// The BIOS ring buffer has 16 words and keeps one free: 15 keys.
constexpr size_t BUFFER_KEYS = 15;

struct PollScript {
  uint32_t polls;
  uint16_t key;
};
struct TimeScript {
  uint64_t clock;
  uint16_t key;
};

std::mutex kb_mu;
std::deque<uint16_t> buffer;
std::vector<PollScript> poll_scripts;
std::vector<TimeScript> time_scripts;
uint32_t polls = 0;
std::atomic<bool> stdin_on{false};

struct termios saved_termios;
volatile sig_atomic_t termios_saved = 0;

void PutLocked(uint16_t key) {
  if (buffer.size() < BUFFER_KEYS) buffer.push_back(key);  // full: the BIOS beeps
}

void ReleaseByTimeLocked(uint64_t now) {
  for (auto it = time_scripts.begin(); it != time_scripts.end();) {
    if (it->clock <= now) {
      PutLocked(it->key);
      it = time_scripts.erase(it);
    } else {
      ++it;
    }
  }
}

void ReleaseByPollsLocked() {
  for (auto it = poll_scripts.begin(); it != poll_scripts.end();) {
    if (it->polls <= polls) {
      PutLocked(it->key);
      it = poll_scripts.erase(it);
    } else {
      ++it;
    }
  }
}

bool StdinWaiting() {
  if (!stdin_on.load()) return false;
  int n = 0;
  return ::ioctl(0, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

namespace dev {

void KeyboardReset() {
  std::lock_guard<std::mutex> lk(kb_mu);
  buffer.clear();
  poll_scripts.clear();
  time_scripts.clear();
  polls = 0;
}

void KeyboardClockTick(uint64_t now) {
  std::lock_guard<std::mutex> lk(kb_mu);
  if (!time_scripts.empty()) ReleaseByTimeLocked(now);
}

void KeyboardUseStdin(bool on) { stdin_on.store(on); }

}  // namespace dev

namespace core {

void KeyboardPowerOn(bool use_stdin) {
  dev::KeyboardReset();
  stdin_on.store(use_stdin);
  if (!use_stdin || !::isatty(0) || termios_saved) return;
  struct termios t;
  if (::tcgetattr(0, &t) != 0) return;
  saved_termios = t;
  termios_saved = 1;
  // Keys count when typed, not when Enter is pressed, and are not echoed
  // over the picture.
  t.c_lflag &= ~(ICANON | ECHO);
  ::tcsetattr(0, TCSANOW, &t);
}

void KeyboardRestoreTerminal() {
  if (termios_saved) ::tcsetattr(0, TCSANOW, &saved_termios);
}

}  // namespace core

bool KeyPressed() {
  dev::EnsurePowerOn();
  {
    std::lock_guard<std::mutex> lk(kb_mu);
    ++polls;
    ReleaseByPollsLocked();
    ReleaseByTimeLocked(core::ClockNow());
    if (!buffer.empty()) return true;
  }
  return StdinWaiting();
}

uint16_t ReadKey() {
  dev::EnsurePowerOn();
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(kb_mu);
      ReleaseByTimeLocked(core::ClockNow());
      if (!buffer.empty()) {
        uint16_t k = buffer.front();
        buffer.pop_front();
        return k;
      }
    }
    if (StdinWaiting()) {
      unsigned char c;
      if (::read(0, &c, 1) == 1) return c;
    }
    Idle();
  }
}

void PushKey(uint16_t key) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(kb_mu);
  PutLocked(key);
}

void ScriptKeyAfterPolls(uint32_t n, uint16_t key) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(kb_mu);
  poll_scripts.push_back({n, key});
}

void ScriptKeyAt(uint64_t clock, uint16_t key) {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(kb_mu);
  time_scripts.push_back({clock, key});
}

uint32_t KeyPolls() {
  dev::EnsurePowerOn();
  std::lock_guard<std::mutex> lk(kb_mu);
  return polls;
}

}  // namespace vpc
