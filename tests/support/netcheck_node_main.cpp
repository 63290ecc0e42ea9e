// One end of the connection check for the namespace tests:
//
//   kst_netcheck_node listen <port>                 listens on the port, prints "ready", waits to be stopped
//   kst_netcheck_node check <own port> [addr ...]   checks this computer's port and one paired device at
//                                                   those addresses; prints the rows as JSON, then the
//                                                   milliseconds the check took

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/json/record.hpp"
#include "desktop/diagnostics/network_check.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

int main(int argc, char** argv) {
  using namespace kst;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "listen") {
    auto listener = platform::linux_tcp_network().listen_dual_stack(static_cast<std::uint16_t>(std::stoi(args[1])));
    if (!listener.ok()) {
      std::fprintf(stderr, "%s\n", listener.error().to_string().c_str());
      return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    // Connections are taken and dropped; the test stops the process.
    for (;;) (void)(*listener)->accept(std::chrono::milliseconds(1000));
  }
  if (args.size() >= 2 && args[0] == "check") {
    desktop::diagnostics::NetcheckTarget device{"", {args.begin() + 2, args.end()}, std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    const auto rows = desktop::diagnostics::network_health_blocking(
        platform::linux_tcp_network(), platform::linux_thread_launcher(), {device},
        static_cast<std::uint16_t>(std::stoi(args[1])), system_clock());
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s\n%lld\n", json::record_encode(rows).c_str(), static_cast<long long>(took));
    return 0;
  }
  std::fprintf(stderr, "usage: kst_netcheck_node listen <port> | check <own port> [addr ...]\n");
  return 64;
}
