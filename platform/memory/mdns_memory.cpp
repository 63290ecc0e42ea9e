/*
 * Models a multicast DNS network as tables of registrations, browsers, watches and hosts under one
 * mutex. Responders turn their calls into table entries and return handles whose destruction takes
 * the entry out again. A new registration is pushed to the matching browsers, and a new browser is
 * first sent the registrations that exist. Responders and handles hold a shared_ptr to the
 * network, so it lives until the last of them is gone.
 */
#include "platform/memory/mdns_memory.hpp"

#include <algorithm>

namespace kst::platform {

namespace {

// Instance "Desk" of type "_x._tcp" on host "pc" gives the full name "Desk._x._tcp.local" and the
// host "pc.local". Removal builds its name here too, so it matches the one announced.
MdnsResolved resolved_of(const MemoryMdnsNetwork::Registration& r) {
  return {r.service.instance + "." + r.service.type + ".local", r.host + ".local", r.addresses, r.service.port,
          r.service.txt};
}

// Tells the handle which table its id belongs to, since the id alone does not say.
enum class Held { kRegistration, kBrowser, kWatch };

class Withdraw final : public MdnsHandle {
 public:
  Withdraw(std::shared_ptr<MemoryMdnsNetwork> net, std::uint64_t id, Held held)
      : net_(std::move(net)), id_(id), held_(held) {}
  // The remove calls ignore an unknown id, so a browse handle may be destroyed after fail_browses
  // has already dropped its entry.
  ~Withdraw() override {
    switch (held_) {
      case Held::kBrowser:
        net_->remove_browser(id_);
        break;
      case Held::kRegistration:
        net_->remove_registration(id_);
        break;
      case Held::kWatch:
        net_->remove_watch(id_);
        break;
    }
  }

 private:
  std::shared_ptr<MemoryMdnsNetwork> net_;
  std::uint64_t id_;
  Held held_;
};

class MemoryResponder final : public MdnsResponder {
 public:
  MemoryResponder(std::shared_ptr<MemoryMdnsNetwork> net, std::string host, std::vector<std::string> addresses)
      : net_(std::move(net)), host_(std::move(host)), addresses_(std::move(addresses)) {}

  Result<std::unique_ptr<MdnsHandle>> register_service(const MdnsService& s) override {
    // A DNS label holds at most 63 bytes, and the instance name is a single label.
    if (s.instance.empty() || s.instance.size() > 63) return Error("register: Invalid service name");
    // Key, "=" and value share one TXT string of at most 255 bytes: a 5-byte key with a 249-byte
    // value just fits, and one byte more is refused.
    for (const auto& e : s.txt)
      if (e.key.size() + 1 + e.value.size() > 255) return Error("register: Invalid TXT record");
    // The 0 is a placeholder; add() assigns the real id and returns it.
    const auto id = net_->add(MemoryMdnsNetwork::Registration{0, s, host_, addresses_});
    return std::unique_ptr<MdnsHandle>(new Withdraw(net_, id, Held::kRegistration));
  }
  Result<std::unique_ptr<MdnsHandle>> browse(std::string_view type, std::shared_ptr<MdnsEvents> events) override {
    const auto id = net_->add(MemoryMdnsNetwork::Browser{0, std::string(type), std::move(events)});
    return std::unique_ptr<MdnsHandle>(new Withdraw(net_, id, Held::kBrowser));
  }
  Result<std::vector<std::string>> resolve_host(std::string_view host, std::chrono::milliseconds) override {
    // The timeout is not used, as the answer comes straight from the tables. An unknown host is a
    // success with an empty list.
    return net_->host_addresses(std::string(host));
  }
  Result<std::unique_ptr<MdnsHandle>> publish_host(std::string_view host,
                                                   const std::vector<std::string>& addresses) override {
    net_->set_host(std::string(host), addresses);
    struct Unpublish final : MdnsHandle {
      Unpublish(std::shared_ptr<MemoryMdnsNetwork> n, std::string h) : net(std::move(n)), host(std::move(h)) {}
      ~Unpublish() override { net->set_host(host, {}); }
      std::shared_ptr<MemoryMdnsNetwork> net;
      std::string host;
    };
    return std::unique_ptr<MdnsHandle>(new Unpublish(net_, std::string(host)));
  }
  Result<std::unique_ptr<MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>> heard) override {
    return std::unique_ptr<MdnsHandle>(new Withdraw(net_, net_->add_watch(host_, std::move(heard)), Held::kWatch));
  }

 private:
  std::shared_ptr<MemoryMdnsNetwork> net_;
  std::string host_;
  std::vector<std::string> addresses_;
};

}  // namespace

std::shared_ptr<MemoryMdnsNetwork> memory_mdns_network() { return std::make_shared<MemoryMdnsNetwork>(); }

std::unique_ptr<MdnsResponder> MemoryMdnsNetwork::responder(std::string host, std::vector<std::string> addresses) {
  // shared_from_this needs the network to be owned by a shared_ptr already, as
  // memory_mdns_network() makes it; on a plain object it throws.
  return std::make_unique<MemoryResponder>(shared_from_this(), std::move(host), std::move(addresses));
}

void MemoryMdnsNetwork::set_host(const std::string& host, std::vector<std::string> addresses) {
  std::lock_guard l(m_);
  if (addresses.empty())
    hosts_.erase(host);
  else
    hosts_[host] = std::move(addresses);
}

std::vector<std::string> MemoryMdnsNetwork::host_addresses(const std::string& host) const {
  std::lock_guard l(m_);
  const auto it = hosts_.find(host);
  if (it != hosts_.end()) return it->second;
  // Addresses set for the host win over registered ones. Registrations keep the bare host name, so
  // "pc" answers for "pc.local", and the one with the lowest id is used.
  for (const auto& [id, r] : registrations_)
    if (r.host + ".local" == host) return r.addresses;
  return {};
}

std::size_t MemoryMdnsNetwork::registrations() const {
  std::lock_guard l(m_);
  return registrations_.size();
}

std::size_t MemoryMdnsNetwork::browsers() const {
  std::lock_guard l(m_);
  return browsers_.size();
}

std::uint64_t MemoryMdnsNetwork::add_watch(std::string host, std::shared_ptr<std::atomic<bool>> heard) {
  std::lock_guard l(m_);
  // Registrations made before the watch count too, so the flag may be set before this returns.
  // Nothing here sets it back to false.
  for (const auto& [id, r] : registrations_)
    if (r.host != host) heard->store(true);
  const auto id = next_++;
  watches_[id] = {std::move(host), std::move(heard)};
  return id;
}

void MemoryMdnsNetwork::remove_watch(std::uint64_t id) {
  std::lock_guard l(m_);
  watches_.erase(id);
}

std::uint64_t MemoryMdnsNetwork::add(Registration r) {
  std::lock_guard l(m_);
  r.id = next_++;
  for (const auto& [id, w] : watches_)
    if (w.first != r.host) w.second->store(true);
  // Pushed with m_ held, in the same locked step that stores the registration, so a browser
  // starting at the same time gets it exactly once. The push must not call back into this network,
  // which would lock m_ again.
  for (const auto& [id, b] : browsers_)
    if (b.type == r.service.type) b.events->push(resolved_of(r));
  registrations_[r.id] = r;
  return r.id;
}

void MemoryMdnsNetwork::remove_registration(std::uint64_t id) {
  std::lock_guard l(m_);
  const auto it = registrations_.find(id);
  if (it == registrations_.end()) return;
  const auto gone = resolved_of(it->second);
  for (const auto& [bid, b] : browsers_)
    if (b.type == it->second.service.type) b.events->push(MdnsRemoved{b.type, gone.full_name});
  registrations_.erase(it);
}

std::uint64_t MemoryMdnsNetwork::add(Browser b) {
  std::lock_guard l(m_);
  b.id = next_++;
  // Sent before the browser is listed but under the same lock, so no registration can slip in
  // between and be missed.
  for (const auto& [id, r] : registrations_)
    if (r.service.type == b.type) b.events->push(resolved_of(r));
  browsers_[b.id] = b;
  return b.id;
}

void MemoryMdnsNetwork::fail_browses() {
  std::map<std::uint64_t, Browser> failed;
  {
    std::lock_guard l(m_);
    // Emptying the table under the lock lets the closing below run without it. A handle dropped
    // later finds no entry, so it does not close the events again.
    failed.swap(browsers_);
  }
  for (const auto& [id, b] : failed) b.events->close();
}

void MemoryMdnsNetwork::remove_browser(std::uint64_t id) {
  std::shared_ptr<MdnsEvents> events;
  {
    std::lock_guard l(m_);
    const auto it = browsers_.find(id);
    if (it == browsers_.end()) return;
    // Keeps the events alive past the erase, so that they can be closed once the lock is released.
    events = it->second.events;
    browsers_.erase(it);
  }
  events->close();
}

}  // namespace kst::platform
