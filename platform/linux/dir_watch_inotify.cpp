#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/base/unique_fd.hpp"
#include "platform/dir_watch.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {

namespace {

// The file systems whose changes all pass through this kernel. Anything else (NFS, SMB, FUSE
// mounts such as sshfs or a cloud drive, 9p, Ceph...) may change under the watch unseen.
constexpr long kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x858458F6,  // ramfs
    0xF2F52010,  // f2fs
    0x4D44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x7366746E,  // ntfs3
    0x5346544E,  // ntfs
    0x2FC12FC1,  // zfs
    0x52654973,  // reiserfs
    0x3153464A,  // jfs
    0x794C7630,  // overlayfs
    0x482B,      // hfsplus
    0x15013346,  // udf
    0x9660,      // iso9660
    0x73717368,  // squashfs
    0xCA451A4E,  // bcachefs
    0x3434,      // nilfs2
};

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

class InotifyWatch final : public DirWatch {
 public:
  InotifyWatch(std::vector<std::filesystem::path> dirs, int inotify, int wake)
      : dirs_(std::move(dirs)), inotify_(inotify), wake_(wake), watches_(dirs_.size(), -1) {}

  bool watching() const override {
    return std::all_of(watches_.begin(), watches_.end(), [](int w) { return w >= 0; });
  }

  bool rearm() override {
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      // Adding a path watched already gives its watch again; a replaced directory gets a new one.
      const int w = ::inotify_add_watch(inotify_.get(), dirs_[i].c_str(), kWatchMask);
      watches_[i] = w;
    }
    return watching();
  }

  DirWatchWake wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool changes) override {
    for (;;) {
      int timeout = -1;
      if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return DirWatchWake::kTimedOut;
        timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
      }
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
      const int n = ::poll(fds, changes ? 2 : 1, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? DirWatchWake::kTimedOut : DirWatchWake::kInterrupted;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
        // Changes queued meanwhile are still there for the next wait.
        return DirWatchWake::kInterrupted;
      }
      if (changes && (fds[1].revents & POLLIN) && drain()) return DirWatchWake::kChanged;
    }
  }

  void interrupt() override {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  // Reads every queued event; true when any of them counts as a change.
  bool drain() {
    bool changed = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        changed = true;
        // A directory removed or replaced ends its watch; the overflow lost some events, which
        // the change reported here covers.
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
          std::replace(watches_.begin(), watches_.end(), ev->wd, -1);
      }
    }
    return changed;
  }

  std::vector<std::filesystem::path> dirs_;
  UniqueFd inotify_;
  UniqueFd wake_;
  std::vector<int> watches_;
};

}  // namespace

bool dir_watch_sees_every_change(const std::filesystem::path& dir) {
  struct statfs st {};
  if (::statfs(dir.c_str(), &st) != 0) return false;
  const long type = static_cast<long>(st.f_type);
  return std::find(std::begin(kLocalFileSystems), std::end(kLocalFileSystems), type) != std::end(kLocalFileSystems);
}

Result<std::unique_ptr<DirWatch>> dir_watch_open(std::vector<std::filesystem::path> dirs) {
  for (const auto& d : dirs)
    if (!dir_watch_sees_every_change(d))
      return platform_error(PlatformFault::kUnavailable,
                            "a watch cannot see every change of " + d.string() + " (not a local file system)");
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return platform_error(PlatformFault::kUnavailable, std::string("inotify: ") + std::strerror(errno));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int err = errno;
    ::close(in);
    return platform_error(PlatformFault::kUnavailable, std::string("eventfd: ") + std::strerror(err));
  }
  auto watch = std::make_unique<InotifyWatch>(std::move(dirs), in, wake);
  if (!watch->rearm())
    return platform_error(PlatformFault::kUnavailable, std::string("inotify watch: ") + std::strerror(errno));
  return std::unique_ptr<DirWatch>(std::move(watch));
}

}  // namespace kst::platform
