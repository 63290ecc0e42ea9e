#include "platform/memory/credential_store_memory.hpp"

#include <string>

namespace kst::platform {
namespace {

using CredentialShared = MemoryCredentialStore::Shared;
using CredentialKey = std::pair<std::string, std::string>;

bool credential_fault_hits(const CredentialNamePredicate& rule, std::string_view name) { return rule && rule(name); }

Error credential_fault_error(const MemoryCredentialFaults& f, std::string_view what) {
  if (f.kind == PlatformFault::kUnavailable) return platform_error(f.kind, "the credential store is not reachable");
  return platform_error(f.kind, "the credential store refused to " + std::string(what));
}

class MemoryEntry final : public CredentialEntry {
 public:
  MemoryEntry(std::shared_ptr<CredentialShared> shared, CredentialKey key)
      : shared_(std::move(shared)), key_(std::move(key)) {}

  Result<std::optional<std::string>> get() override {
    std::lock_guard l(shared_->m);
    const auto& f = shared_->faults;
    if (credential_fault_hits(f.get, key_.second)) return credential_fault_error(f, "read");
    auto it = shared_->entries.find(key_);
    if (it == shared_->entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status set(std::string_view text) override {
    std::lock_guard l(shared_->m);
    const auto& f = shared_->faults;
    if (!credential_text_acceptable(text))
      return platform_error(PlatformFault::kInvalid, "the value is not UTF-8 text");
    if (credential_fault_hits(f.set, key_.second)) return credential_fault_error(f, "write");
    std::string stored(text);
    if (credential_fault_hits(f.alter_write, key_.second)) stored += "~";
    shared_->entries[key_] = std::move(stored);
    return ok_status();
  }

  Status remove() override {
    std::lock_guard l(shared_->m);
    const auto& f = shared_->faults;
    if (credential_fault_hits(f.remove, key_.second)) return credential_fault_error(f, "remove");
    shared_->entries.erase(key_);
    return ok_status();
  }

 private:
  std::shared_ptr<CredentialShared> shared_;
  CredentialKey key_;
};

}  // namespace

CredentialNamePredicate credential_name_in(std::set<std::string, std::less<>> names) {
  return [names = std::move(names)](std::string_view name) { return names.find(name) != names.end(); };
}

CredentialNamePredicate credential_any_name() {
  return [](std::string_view) { return true; };
}

MemoryCredentialFaults MemoryCredentialFaults::unreachable() {
  MemoryCredentialFaults f;
  f.get = f.set = f.remove = credential_any_name();
  f.kind = PlatformFault::kUnavailable;
  return f;
}

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open_entry(std::string_view service,
                                                                           std::string_view name) {
  std::lock_guard l(shared_->m);
  KST_TRY_STATUS(credential_check_names(service, name));
  if (credential_fault_hits(shared_->faults.open, name))
    return credential_fault_error(shared_->faults, "open the entry");
  return std::unique_ptr<CredentialEntry>(std::make_unique<MemoryEntry>(shared_, CredentialKey(service, name)));
}

void MemoryCredentialStore::set_faults(MemoryCredentialFaults faults) {
  std::lock_guard l(shared_->m);
  shared_->faults = std::move(faults);
}

void MemoryCredentialStore::put(std::string_view service, std::string_view name, std::string text) {
  std::lock_guard l(shared_->m);
  shared_->entries[CredentialKey(service, name)] = std::move(text);
}

std::optional<std::string> MemoryCredentialStore::peek(std::string_view service, std::string_view name) const {
  std::lock_guard l(shared_->m);
  auto it = shared_->entries.find(CredentialKey(service, name));
  if (it == shared_->entries.end()) return std::nullopt;
  return it->second;
}

void MemoryCredentialStore::erase(std::string_view service, std::string_view name) {
  std::lock_guard l(shared_->m);
  shared_->entries.erase(CredentialKey(service, name));
}

std::set<std::string> MemoryCredentialStore::names(std::string_view service) const {
  std::lock_guard l(shared_->m);
  std::set<std::string> out;
  for (const auto& [k, v] : shared_->entries)
    if (k.first == service) out.insert(k.second);
  return out;
}

}  // namespace kst::platform
