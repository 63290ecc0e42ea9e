// The web label's host-name probe against the system responder, for the namespace tests:
//
//   kst_mdns_probe <host name> [own address ...]
//
// prints "taken" or "free"; exits 2 when no responder runs.

#include <cstdio>

#include "desktop/web/web_hostname_probe.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kst_mdns_probe <host name> [own address ...]\n");
    return 64;
  }
  auto responder = kst::platform::system_mdns_responder(kst::platform::linux_thread_launcher());
  if (!responder.ok()) {
    std::fprintf(stderr, "%s\n", responder.error().to_string().c_str());
    return 2;
  }
  const std::vector<std::string> own(argv + 2, argv + argc);
  std::puts(kst::desktop::web::web_hostname_taken(**responder, argv[1], own) ? "taken" : "free");
  return 0;
}
