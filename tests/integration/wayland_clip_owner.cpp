// A Wayland clipboard owner for the tests, over wlr-data-control: offers each TYPE VALUE pair given
// and serves pastes until another client takes the clipboard, then exits 0. With --stall it accepts
// every paste and never writes, keeping the pipe open, as a hung program would.

#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

// State shared by main and the Wayland callbacks, each of which gets a pointer to it as its data
// argument. main fills in stall and offers before connecting, the registry callback sets seat and
// manager, and the source callbacks read offers and end the main loop through cancelled.
struct Owner {
  bool stall = false;
  std::map<std::string, std::string> offers;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  bool cancelled = false;
  std::vector<int> held;                          // stalled pastes
  std::vector<zwlr_data_control_offer_v1*> seen;  // the device's offers, ended at exit
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* o = static_cast<Owner*>(data);
  // Only the first seat announced is bound, so with several seats the clipboard is taken on that
  // one alone.
  if (std::strcmp(interface, "wl_seat") == 0 && !o->seat)
    o->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0)
    o->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {&on_global, &on_global_remove};

// Called for each paste with the write end of the reader's pipe, which this program now owns and
// has to close: the reader sees the end of the data only then.
void on_send(void* data, zwlr_data_control_source_v1*, const char* type, std::int32_t fd) {
  auto* o = static_cast<Owner*>(data);
  if (o->stall) {
    // Kept open and unwritten, the pipe gives the reader neither data nor end of file until main
    // closes it.
    o->held.push_back(fd);
    return;
  }
  const auto it = o->offers.find(type);
  if (it != o->offers.end()) {
    std::size_t done = 0;
    // A pipe may take only part of a long value: if 65536 of 100000 bytes go first, the next write
    // starts at offset 65536.
    while (done < it->second.size()) {
      const ssize_t n = ::write(fd, it->second.data() + done, it->second.size() - done);
      // A reader that has gone ends this paste only, since main ignores SIGPIPE and the write
      // returns an error instead.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}
void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Owner*>(data)->cancelled = true; }
const zwlr_data_control_source_v1_listener kSource = {&on_send, &on_cancelled};

void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Owner*>(data)->seen.push_back(offer);
}
void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
void on_finished(void*, zwlr_data_control_device_v1*) {}
// The last entry is for the primary selection, an event that version 1 of the manager, bound
// above, does not send.
const zwlr_data_control_device_v1_listener kDevice = {&on_data_offer, &on_selection, &on_finished, &on_selection};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Owner o;
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--stall") == 0) {
    o.stall = true;
    ++i;
  }
  // At least one whole pair must remain: "--stall text/plain hi" gives argc 4 and i 2, leaving 2.
  if (i >= argc || (argc - i) % 2 != 0) {
    std::fprintf(stderr, "usage: %s [--stall] TYPE VALUE [TYPE VALUE]...\n", argv[0]);
    return 2;
  }
  // A type given twice keeps its last value.
  for (; i + 1 < argc; i += 2) o.offers[argv[i]] = argv[i + 1];
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot connect to the Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &o);
  // Waits until the globals have been announced, so on_global has run before the check below.
  wl_display_roundtrip(display);
  if (!o.seat || !o.manager) {
    std::fprintf(stderr, "no seat or no wlr-data-control\n");
    return 1;
  }
  auto* source = zwlr_data_control_manager_v1_create_data_source(o.manager);
  zwlr_data_control_source_v1_add_listener(source, &kSource, &o);
  for (const auto& [type, value] : o.offers) zwlr_data_control_source_v1_offer(source, type.c_str());
  auto* device = zwlr_data_control_manager_v1_get_data_device(o.manager, o.seat);
  zwlr_data_control_device_v1_add_listener(device, &kDevice, &o);
  zwlr_data_control_device_v1_set_selection(device, source);
  // Dispatching also flushes the requests queued above, so the selection is taken in the first
  // pass.
  while (!o.cancelled && wl_display_dispatch(display) != -1) {
  }
  for (int fd : o.held) ::close(fd);
  for (auto* offer : o.seen) zwlr_data_control_offer_v1_destroy(offer);
  zwlr_data_control_source_v1_destroy(source);
  zwlr_data_control_device_v1_destroy(device);
  zwlr_data_control_manager_v1_destroy(o.manager);
  wl_seat_destroy(o.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return o.cancelled ? 0 : 1;
}
