#pragma once
// The loop's view of the front end's recent-clips list: it adds what it captures and receives,
// and removes what is deleted. The history commands' own list plugs in behind this interface;
// `MemoryRecentHistory` is the loop's list when none is given.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"
#include "core/sync/capture_rules.hpp"

namespace kst::desktop::sync {

struct RecentClip {
  std::string name;
  std::string device;
  std::string mime;
  std::uint64_t time_ms = 0;
  std::string preview;
  bool saved = true;
  std::optional<std::string> saved_path;
  bool pinned = false;
  std::optional<crypto::Bytes32> content;  // SHA-256 of the payload, for the duplicate answer
};

class RecentHistory {
 public:
  virtual ~RecentHistory() = default;
  // Newest first; an entry of the same name is replaced. Keeps at most `limit`, dropping the
  // oldest unpinned ones.
  virtual void push(RecentClip clip, std::size_t limit) = 0;
  // Each call that changes the list raises the change counter once.
  virtual void remove(const std::vector<std::string>& names) = 0;
  virtual void clear() = 0;
  virtual void set_pinned(const std::string& name, bool pinned) = 0;
  virtual std::optional<kst::sync::PreviousCapture> newest() = 0;
  virtual std::optional<std::string> name_for_content(const std::string& mime, const crypto::Bytes32& digest) = 0;
};

class MemoryRecentHistory final : public RecentHistory {
 public:
  void push(RecentClip clip, std::size_t limit) override;
  void remove(const std::vector<std::string>& names) override;
  void clear() override;
  void set_pinned(const std::string& name, bool pinned) override;
  std::optional<kst::sync::PreviousCapture> newest() override;
  std::optional<std::string> name_for_content(const std::string& mime, const crypto::Bytes32& digest) override;

  std::vector<RecentClip> snapshot();
  std::uint64_t changes();

 private:
  std::mutex m_;
  std::deque<RecentClip> list_;
  std::uint64_t changes_ = 0;
};

}  // namespace kst::desktop::sync
