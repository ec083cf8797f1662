// Playbacks ended from above the program: a host's stop for one playback
// (AskStop, by its token), a lost window and a file dropped on it, carried
// out at the program's next wait or key test by throwing QuitAsked out of
// it, on its thread inside a QuitUnwinds.  A player's quit throws the same from its own wait
// turn.
#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <utility>

#include "platform/vpc/private/machine.h"

namespace vpc {
namespace {

// Inside a QuitUnwinds: a stop is thrown out of this thread's idle or key test.
constinit thread_local int quit_unwinds __attribute__((tls_model("initial-exec"))) = 0;
// A stop asked from outside (AskStop): the token of the playback it is for,
// 0 none; and the token of the playback in progress.
std::atomic<uint64_t> stop_for{0};
std::atomic<uint64_t> playback_token{0};
// The window was lost and a host takes keys: a quit not yet carried out.
std::atomic<bool> lost_quit{false};
// A file was dropped on the window and a host takes keys: likewise.
std::atomic<bool> dropped_quit{false};
std::mutex dropped_mu;
std::string dropped;  // guarded by dropped_mu

void Ended(int signal) {
  if (dev::ClockHeld()) dev::ClockHold(false);
  throw QuitAsked{signal};
}

__attribute__((noinline)) void StopIfAsked() {
  if (lost_quit.load() && lost_quit.exchange(false)) {
    // Outside a QuitUnwinds the quit waits as the key closing the window is.
    if (quit_unwinds > 0) Ended(QuitAsked::kLostDisplay);
    if (dev::ClockHeld()) dev::ClockHold(false);
    StoreKey(0x011B);
  }
  if (dropped_quit.load() && dropped_quit.exchange(false)) {
    if (quit_unwinds > 0) Ended(QuitAsked::kFileDropped);
    if (dev::ClockHeld()) dev::ClockHold(false);
    StoreKey(0x011B);
  }
  uint64_t want = stop_for.load();
  if (want == 0 || quit_unwinds == 0) return;
  if (want != playback_token.load()) {
    stop_for.compare_exchange_strong(want, 0);  // for a playback that is over
    return;
  }
  if (!stop_for.compare_exchange_strong(want, 0)) return;
  Ended(SIGINT);
}

}  // namespace

namespace dev {

void StopReset() {
  lost_quit.store(false);
  dropped_quit.store(false);
  dev::Lock lk(dropped_mu);
  dropped.clear();
}

void StopForLostDisplay() {
  if (!KeyTapSet()) return;
  lost_quit.store(true);
  ClockWakeWaiter();
}

// Two loads at every tick of a simulated wait, most often all it does.
void StopTurn() {
  if (stop_for.load(std::memory_order_relaxed) != 0 || lost_quit.load(std::memory_order_relaxed) ||
      dropped_quit.load(std::memory_order_relaxed))
    StopIfAsked();
}

}  // namespace dev

QuitUnwinds::QuitUnwinds() { ++quit_unwinds; }
QuitUnwinds::~QuitUnwinds() { --quit_unwinds; }
bool QuitUnwinds::Here() { return quit_unwinds > 0; }

void AskStop(uint64_t token) {
  if (token != 0) stop_for.store(token);
}

void SetPlaybackToken(uint64_t token) { playback_token.store(token); }

void FileDropped(const std::string& path) {
  {
    dev::Lock lk(dropped_mu);
    dropped = path;
  }
  if (!dev::KeyTapSet()) return;
  dropped_quit.store(true);
  dev::ClockWakeWaiter();
}

std::string TakeDroppedFile() {
  dev::Lock lk(dropped_mu);
  return std::exchange(dropped, std::string());
}

}  // namespace vpc
