#pragma once
// Hosts in network namespaces for tests that run several processes on one machine: a switch
// namespace holding a bridge and N hosts on 10.77.0.0/24 (or with their IPv6 link-local addresses
// alone), none linked to the root namespace. The programs under test (servers and clients alike)
// run inside the hosts, never in the root namespace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::test {

class NetnsHosts {
 public:
  enum class Addresses { kIpv4, kLinkLocalOnly };
  // Nothing when namespaces cannot be made here (not root, no `ip`); hosts are numbered from 1.
  static std::optional<NetnsHosts> create(int hosts, Addresses addresses = Addresses::kIpv4);
  NetnsHosts(NetnsHosts&& o) noexcept;
  NetnsHosts& operator=(NetnsHosts&&) = delete;
  ~NetnsHosts();

  // The namespace of host i and its address (10.77.0.i).
  std::string ns(int i) const;
  std::string address(int i) const;
  // Host i's IPv6 link-local address on its link ("fe80::…", without a zone); empty when it has none.
  std::string link_local_address(int i) const;
  // Cuts (false) or restores (true) the link between hosts i and j alone: each keeps its link to
  // every other host. The two switch ports are isolated from each other (an isolated port reaches
  // only ports that are not), so one pair at a time can be cut this way.
  bool set_pair_link(int i, int j, bool up) const;
  // `argv` run inside host i.
  std::vector<std::string> inside(int i, std::vector<std::string> argv) const;
  // The bytes host i's link has received and sent so far (0 when they cannot be read).
  std::uint64_t link_bytes(int i) const;

 private:
  NetnsHosts(std::string prefix, int hosts) : prefix_(std::move(prefix)), hosts_(hosts) {}
  void remove();
  std::string prefix_;
  int hosts_ = 0;
};

}  // namespace kst::test
