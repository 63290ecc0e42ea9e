/*
 * Keeps credentials in a map keyed by service and name, and hands out entry handles that each
 * read, write and remove one key. The store and its handles share one state through a shared_ptr,
 * so an open handle sees later changes to entries and faults, and stays usable after the store is
 * gone. One mutex in that state guards the entries and the faults together.
 */
#include <string>

#include "platform/credential_store.hpp"

namespace kst::platform {
namespace {

using CredentialShared = MemoryCredentialStore::Shared;
using Key = std::pair<std::string, std::string>;

// Matches names ending in "-hw", such as "token-hw" or "-hw" itself. The size check comes first so
// that the subtraction cannot wrap on shorter names.
bool is_twin_name(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, "-hw") == 0; }

class MemoryEntry final : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<CredentialShared> shared, Key key) : shared_(std::move(shared)), key_(std::move(key)) {}

  Result<std::optional<std::string>> get() override {
    std::lock_guard l(shared_->m);
    const auto& f = shared_->faults;
    if (f.unreachable) return Error("the credential store is not reachable");
    // The name's suffix picks which read fault applies, so reads of "a-hw" can fail while reads of
    // "a" still succeed, and the other way round.
    if (is_twin_name(key_.second) ? f.hw_reads_fail : f.plain_reads_fail)
      return Error("the credential store failed to read");
    auto it = shared_->entries.find(key_);
    // A missing entry is a success holding no value, which lets callers tell it from a failed
    // read.
    if (it == shared_->entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status set(std::string_view text) override {
    std::lock_guard l(shared_->m);
    const auto& f = shared_->faults;
    if (f.unreachable) return Error("the credential store is not reachable");
    if (f.write_fails.count(key_.second)) return Error("the credential store refused the write");
    std::string stored(text);
    // An altered write still reports success: "abc" is stored as "abc~", so only reading it back
    // shows the difference.
    if (f.altered_writes.count(key_.second)) stored += "~";
    shared_->entries[key_] = std::move(stored);
    return ok_status();
  }

  Status remove() override {
    std::lock_guard l(shared_->m);
    if (shared_->faults.unreachable) return Error("the credential store is not reachable");
    // Erasing an absent key does nothing, so removing twice succeeds both times.
    shared_->entries.erase(key_);
    return ok_status();
  }

 private:
  std::shared_ptr<CredentialShared> shared_;
  Key key_;
};

}  // namespace

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open_entry(std::string_view service,
                                                                           std::string_view name) {
  std::lock_guard l(shared_->m);
  const auto& f = shared_->faults;
  // Opening checks the names but adds nothing to the map, so a get on a fresh handle finds no
  // value until something is set.
  if (service.empty() || name.empty() || service.size() > kCredentialNameMax || name.size() > kCredentialNameMax)
    return Error("invalid credential name");
  if (f.open_fails.count(std::string(name))) return Error("the credential store rejected the entry");
  return std::unique_ptr<CredentialEntry>(std::make_unique<MemoryEntry>(shared_, Key(service, name)));
}

void MemoryCredentialStore::set_faults(MemoryCredentialFaults faults) {
  std::lock_guard l(shared_->m);
  // Replaces the whole set of faults, so one left at its default here is switched off, for handles
  // already open too.
  shared_->faults = std::move(faults);
}

void MemoryCredentialStore::put(std::string_view service, std::string_view name, std::string text) {
  std::lock_guard l(shared_->m);
  shared_->entries[Key(service, name)] = std::move(text);
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service, std::string_view name) const {
  std::lock_guard l(shared_->m);
  auto it = shared_->entries.find(Key(service, name));
  if (it == shared_->entries.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::erase(std::string_view service, std::string_view name) {
  std::lock_guard l(shared_->m);
  shared_->entries.erase(Key(service, name));
}

std::set<std::string> MemoryCredentialStore::names(std::string_view service) const {
  std::lock_guard l(shared_->m);
  std::set<std::string> out;
  for (const auto& [k, v] : shared_->entries)
    if (k.first == service) out.insert(k.second);
  return out;
}

}  // namespace kst::platform
