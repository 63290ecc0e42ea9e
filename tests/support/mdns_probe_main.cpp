// Multicast DNS probes against the system responder, for the namespace tests:
//
//   kst_mdns_probe <host name> [own address ...]
//     the web label's host-name probe: prints "taken" or "free";
//   kst_mdns_probe --setup-waiting
//     a computer on its first-run screen: the pairing service's "waiting for set-up"
//     announcement, "announced <full name>" once it runs, held until SIGTERM or SIGINT.
//   kst_mdns_probe --hears-others <seconds>
//     announces a service of its own, then watches for other machines' announcements: prints
//     "heard" as soon as one is known, or "nobody" once the seconds have passed.
//   kst_mdns_probe --hold <instance>
//     registers <instance> of "_kestralon-probe._tcp" and browses the type: "found <full name>"
//     for each resolved instance and "gone <full name>" for each removed one, a line each as it
//     comes, until SIGTERM or SIGINT.
//
// Exits 2 when no responder runs.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/crypto/x25519.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/web/web_hostname_probe.hpp"
#include "platform/name_resolver.hpp"

namespace {

int setup_waiting() {
  using namespace kst::desktop::pairing;
  // Blocked before any thread starts, so only the wait below takes them.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  kst::Guarded<std::optional<SetupWaitingAnnouncement>> slot;
  PairingServiceParts parts;
  parts.network = &kst::platform::linux_tcp_network();
  parts.resolver = &kst::platform::linux_name_resolver();
  parts.mdns = []() -> kst::Result<std::shared_ptr<kst::platform::MdnsResponder>> {
    KST_TRY(auto responder, kst::platform::system_mdns_responder(kst::platform::linux_thread_launcher()));
    return std::shared_ptr<kst::platform::MdnsResponder>(std::move(responder));
  };
  const auto keys = kst::crypto::x25519_generate();
  if (!keys.ok()) return 1;
  parts.identity = [secret = keys->secret]() -> kst::Result<PairingIdentity> {
    return PairingIdentity{"Fresh", "", secret};
  };
  parts.setup_waiting = &slot;
  PairingService service(std::move(parts));
  kst::desktop::service::ServiceContext context;
  context.clock = &kst::system_clock();
  context.threads = &kst::platform::linux_thread_launcher();
  if (!service.start(context).ok()) return 1;
  auto started = service.waiting_start();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 2;
  }
  {
    auto l = slot.lock();
    std::printf("announced %s\n", (*l)->full_name.c_str());
  }
  std::fflush(stdout);
  int signal = 0;
  sigwait(&quit, &signal);
  service.waiting_stop();
  service.stop();
  return 0;
}

int hears_others(int seconds) {
  auto responder = kst::platform::system_mdns_responder(kst::platform::linux_thread_launcher());
  if (!responder.ok()) {
    std::fprintf(stderr, "%s\n", responder.error().to_string().c_str());
    return 2;
  }
  // Its own announcement must not count as another machine's.
  auto own = (*responder)->register_service({"_kestralon-pair._tcp", "probe-self", 41000, {{"name", "Probe"}}});
  auto heard = std::make_shared<std::atomic<bool>>(false);
  auto watch = (*responder)->watch_others(heard);
  if (!own.ok() || !watch.ok()) return 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!heard->load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::puts(heard->load() ? "heard" : "nobody");
  return 0;
}

int hold(const char* instance) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  auto responder = kst::platform::system_mdns_responder(kst::platform::linux_thread_launcher());
  if (!responder.ok()) {
    std::fprintf(stderr, "%s\n", responder.error().to_string().c_str());
    return 2;
  }
  auto own = (*responder)->register_service({"_kestralon-probe._tcp", instance, 41001, {{"name", instance}}});
  auto events = std::make_shared<kst::platform::MdnsEvents>();
  auto browse = (*responder)->browse("_kestralon-probe._tcp", events);
  if (!own.ok() || !browse.ok()) return 1;
  const timespec now{0, 0};
  while (sigtimedwait(&quit, nullptr, &now) < 0) {
    auto event = events->next_for(std::chrono::milliseconds(100));
    if (!event) {
      if (events->closed()) std::puts("closed");
      if (events->closed()) return 1;
      continue;
    }
    if (const auto* found = std::get_if<kst::platform::MdnsResolved>(&*event))
      std::printf("found %s\n", found->full_name.c_str());
    else if (const auto* gone = std::get_if<kst::platform::MdnsRemoved>(&*event))
      std::printf("gone %s\n", gone->full_name.c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kst_mdns_probe <host name> [own address ...] | --setup-waiting | --hears-others <s> | "
                 "--hold <instance>\n");
    return 64;
  }
  if (std::strcmp(argv[1], "--setup-waiting") == 0) return setup_waiting();
  if (std::strcmp(argv[1], "--hears-others") == 0 && argc == 3) return hears_others(std::atoi(argv[2]));
  if (std::strcmp(argv[1], "--hold") == 0 && argc == 3) return hold(argv[2]);
  auto responder = kst::platform::system_mdns_responder(kst::platform::linux_thread_launcher());
  if (!responder.ok()) {
    std::fprintf(stderr, "%s\n", responder.error().to_string().c_str());
    return 2;
  }
  const std::vector<std::string> own(argv + 2, argv + argc);
  std::puts(kst::desktop::web::web_hostname_taken(**responder, argv[1], own) ? "taken" : "free");
  return 0;
}
