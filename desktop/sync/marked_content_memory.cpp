/*
 * Remembering and recalling both expire old entries first, then reduce type and bytes to one keyed
 * digest, stored or looked up in a queue kept oldest first.
 */
#include "desktop/sync/marked_content_memory.hpp"

#include <algorithm>

#include "core/base/secret.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/crypto/random.hpp"

namespace kst::desktop::sync {

MarkedContentMemory::~MarkedContentMemory() {
  if (key_) secure_wipe(*key_);
}

std::optional<crypto::Bytes32> MarkedContentMemory::digest(std::string_view mime, ByteView bytes) {
  if (!key_) {
    crypto::Bytes32 k{};
    if (!crypto::random_fill(k)) return std::nullopt;  // no key, no memory: nothing is recalled
    key_ = k;
    secure_wipe(k);
  }
  Bytes message(mime.begin(), mime.end());
  // The zero byte marks where the type ends; without it "ab" with "c" and "a" with "bc" would hash
  // alike.
  message.push_back(0);
  message.insert(message.end(), bytes.begin(), bytes.end());
  const crypto::Bytes32 d = crypto::hmac_sha256(ByteView(key_->data(), key_->size()), message);
  secure_wipe(message);
  return d;
}

// Stops at the first entry still young enough, so it relies on `now` not going backwards between
// calls.
void MarkedContentMemory::forget_old(Time now) {
  while (!entries_.empty() && now - entries_.front().at >= kKeep) entries_.pop_front();
}

void MarkedContentMemory::remember(std::string_view mime, ByteView bytes, Time now) {
  forget_old(now);
  const auto d = digest(mime, bytes);
  if (!d) return;
  // Content seen again moves to the back with a fresh time, which keeps the queue in time order
  // without duplicates.
  std::erase_if(entries_, [&](const Entry& e) { return e.digest == *d; });
  entries_.push_back({*d, now});
  while (entries_.size() > kMostEntries) entries_.pop_front();
}

bool MarkedContentMemory::recalls(std::string_view mime, ByteView bytes, Time now) {
  forget_old(now);
  if (entries_.empty()) return false;
  const auto d = digest(mime, bytes);
  return d && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.digest == *d; });
}

}  // namespace kst::desktop::sync
