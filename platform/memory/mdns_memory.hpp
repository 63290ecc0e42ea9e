#pragma once
// The in-memory multicast DNS for tests: one network that every responder made from it shares.
// A registration is seen at once by every browse of its type (the ones started later included),
// with the addresses of the responder that registered it; dropping it is seen as a removal. Every
// responder hears every other one: what blocks traffic on a real network is not modelled.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mdns.hpp"

namespace kst::platform {

class MemoryMdnsNetwork : public std::enable_shared_from_this<MemoryMdnsNetwork> {
 public:
  // A responder whose registrations resolve to `addresses` and whose host name is `host`.
  std::unique_ptr<MdnsResponder> responder(std::string host, std::vector<std::string> addresses);
  // Another machine answering for `host` with `addresses` (empty: it stops answering).
  void set_host(const std::string& host, std::vector<std::string> addresses);
  std::size_t registrations() const;
  // The browses running now.
  std::size_t browsers() const;
  // Every browse running now fails, as when the responder ends them: their events close.
  void fail_browses();

  struct Registration {
    std::uint64_t id = 0;
    MdnsService service;
    std::string host;
    std::vector<std::string> addresses;
  };
  struct Browser {
    std::uint64_t id = 0;
    std::string type;
    std::shared_ptr<MdnsEvents> events;
  };

  std::uint64_t add(Registration r);
  void remove_registration(std::uint64_t id);
  std::uint64_t add(Browser b);
  void remove_browser(std::uint64_t id);
  // `heard` is set once a registration of another host than `host` exists.
  std::uint64_t add_watch(std::string host, std::shared_ptr<std::atomic<bool>> heard);
  void remove_watch(std::uint64_t id);
  std::vector<std::string> host_addresses(const std::string& host) const;

 private:
  mutable std::mutex m_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Registration> registrations_;
  std::map<std::uint64_t, Browser> browsers_;
  std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<std::atomic<bool>>>> watches_;
  std::map<std::string, std::vector<std::string>> hosts_;
};

std::shared_ptr<MemoryMdnsNetwork> memory_mdns_network();

}  // namespace kst::platform
