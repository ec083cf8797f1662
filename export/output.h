// The file being exported: written under no name (or a hidden temporary one
// where the file system cannot do that) in OUT's directory and given OUT's
// name only when complete, so OUT is never partial and a failed or
// interrupted export leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zexport {

class Output {
 public:
  ~Output();
  // 0, or the system's error number (OUT is a directory, its directory
  // cannot be written, ...).
  int Open(const std::string& path);
  // Buffered; false once any write failed (error() says why).
  bool Write(const void* data, size_t n);
  // Everything out, then OUT's name; 0 or the error number.  Nothing is left
  // behind on failure.
  int Commit();
  // Drops what was written; OUT is untouched.
  void Abandon();
  int error() const { return error_; }

 private:
  bool Flush();
  std::string Hidden(unsigned attempt) const;

  std::string dir_, base_, temp_;
  int dirfd_ = -1, fd_ = -1;
  bool unnamed_ = false;
  int error_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace zexport
