// GIF's LZW, written here rather than through giflib's EGifPutLine for two
// things giflib cannot do: pixels that may take either of two indices (an
// unchanged pixel is its own colour or the transparent index, whichever
// continues the string being matched), and a table that stays in use once
// full until the codes it gives grow longer (giflib clears it at once).  The
// result is the exact byte count of each candidate without a second encode:
// the bytes themselves are kept and written as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zexport {

struct LzwPixels {
  const uint8_t* value = nullptr;  // n indices
  // Null, or n flags: 1 where the pixel may also be `alt`.
  const uint8_t* flexible = nullptr;
  uint8_t alt = 0;
  // Null, or n indices: what a flexible pixel that starts a string is
  // (`alt` when null).
  const uint8_t* root = nullptr;
  // A flexible pixel that starts a string: whichever index gives the
  // longer string (`root` unused).
  bool either = false;
  size_t n = 0;
};

class Lzw {
 public:
  Lzw();
  // The code stream of `pixels` at `min_code_size` (2..8), without GIF's
  // sub-block framing, into `out` (replaced).  `defer`: a full table is
  // kept while it does as well as before (else it is cleared at once).
  void Encode(int min_code_size, const LzwPixels& pixels, std::vector<uint8_t>& out, bool defer = false);

  // The same a part at a time: Start, Run as far as wanted, Finish, Take.
  // Run writes strings while they start before `until`, none reaching past
  // `ready` (the pixels after it need not be there yet; `until` when 0).
  // A string cut short where it could go on costs more than its own code:
  // the table then holds other strings, and in a picture of repeated rows
  // the loss persists (a tenth of the bytes, measured), so a part ends
  // where its string does when `ready` leaves room for the longest string
  // (kLongestString pixels past `until`), and the codes are then the same
  // as one run's.  `pixels` stays valid till Finish.
  static constexpr size_t kLongestString = 4096;
  void Start(int min_code_size, const LzwPixels& pixels, bool defer);
  void Run(size_t until, size_t ready = 0);
  void Finish();
  void Take(std::vector<uint8_t>& out) { std::swap(out, out_); }
  size_t at() const { return pos_; }  // pixels encoded
  // With `defer`: Run stops where the table is full for the first time
  // (paused() then says so), the table kept.  ClearedFrom takes such a
  // stream on as it would go without `defer`: cleared there.  The codes
  // before are the same either way, so both ways cost one encode of them.
  void PauseAtFill() { pause_at_fill_ = true; }
  bool paused() const { return paused_; }
  void ClearedFrom(const Lzw& other);
  uint64_t bits() const { return total_; }  // bits written for them

 private:
  void Reset();
  void Make(int code, int symbol);  // the next code: `code`'s string and `symbol`
  void Put(int code, int width);
  int CodeWidth(int after);
  // The longest string from `root` at `at` (the root taken) that ends by
  // `limit`: where it ends and its code.
  void Walk(int root, size_t at, size_t limit, size_t& end, int& code) const;

  std::vector<uint16_t> children_;  // (code << shift_) + symbol: the child's code
  int shift_ = 8;                   // the code size: symbols per row, as a power of two
  std::vector<uint32_t> made_;      // the entries made since the last clear
  int clear_ = 0, next_ = 0, min_ = 2, width_ = 3, prev_ = -1;
  LzwPixels p_;
  bool defer_ = false, pause_at_fill_ = false, paused_ = false;
  size_t pos_ = 0;
  // A kept full table: pixels since the last clear, the bits then, when to
  // look again and the pixels per bit at the last look.
  size_t since_ = 0, look_at_ = 0;
  uint64_t start_bits_ = 0;
  double ratio_ = 0;
  std::vector<uint8_t> out_;
  uint32_t acc_ = 0;
  int nacc_ = 0;
  uint64_t total_ = 0;
};

}  // namespace zexport
