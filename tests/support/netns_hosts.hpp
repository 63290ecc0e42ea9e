#pragma once
// Hosts in network namespaces for tests that run several processes on one machine: a switch
// namespace holding a bridge and N hosts on 10.77.0.0/24, none linked to the root namespace. The
// programs under test (servers and clients alike) run inside the hosts, never in the root namespace.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kst::test {

class NetnsHosts {
 public:
  // Nothing when namespaces cannot be made here (not root, no `ip`); hosts are numbered from 1.
  static std::optional<NetnsHosts> create(int hosts);
  NetnsHosts(NetnsHosts&& o) noexcept;
  NetnsHosts& operator=(NetnsHosts&&) = delete;
  ~NetnsHosts();

  // The namespace of host i and its address (10.77.0.i).
  std::string ns(int i) const;
  std::string address(int i) const;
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
