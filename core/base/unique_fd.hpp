#pragma once
// A file descriptor that closes itself, the one owner of a descriptor every POSIX caller uses.

namespace kst {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now; 0, or the errno of a failed close, which can carry a delayed write error. An
  // interrupted close has still let the descriptor go, so it counts as done.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace kst
