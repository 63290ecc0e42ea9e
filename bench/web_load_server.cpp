// The web access server for bench/web_load.sh: a run of the program's web manager over 500 text
// clips held in memory, listening where the program would (this host's private LAN addresses and
// loopback). It signs in one session per client address given, prints "port <n>" and one
// "cookie <ip> <value>" line each, and stops when its standard input closes.
//
//   kst_web_load_server <first port> <client ip>[,<client ip>...]

#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "core/web/web_sessions.hpp"
#include "desktop/pairing/lan_preferred_address.hpp"
#include "desktop/web/web_manager.hpp"

namespace {

namespace kw = ::kst::web;
using kst::desktop::history::WebClipItem;

// Only list returns clips. The other reads succeed with nothing found, and both writes return an
// error. No method takes a lock: items_ is filled in the constructor and not changed afterwards.
class HeldClips final : public kst::desktop::history::WebClipSource {
 public:
  HeldClips() {
    for (int i = 0; i < 500; ++i) {
      // Zero padding makes the ids sort as text in index order, "000009" before "000010". The
      // number falls by one per clip, from 1'700'000'000'000 down to 1'699'999'999'501.
      WebClipItem item = kst::desktop::history::web_clip_item_new(fmt::format("{:06}-0a0a0a0a-bench.kst", i),
                                                                  "text/plain", "Bench", 1'700'000'000'000 - i, false);
      item.preview = fmt::format("clip number {} of the load benchmark", i);
      item.text = item.preview;
      // The size is that of the finished text, so it is set last: clip 7 has 35 bytes.
      item.size = item.preview.size();
      items_.push_back(std::move(item));
    }
  }
  std::string device_name() override { return "Bench"; }
  // Pages by cursor, matching on its name alone. With a limit of 50 the first page holds clips 0
  // to 49 and its cursor names clip 49, so the next call starts at 50. An unknown name runs to the
  // end and gives an empty page without a cursor.
  kst::Result<kst::desktop::history::WebClipPage> list(const std::optional<kst::desktop::history::WebClipCursor>& from,
                                                       std::uint64_t limit) override {
    kst::desktop::history::WebClipPage page;
    std::size_t at = 0;
    if (from) {
      while (at < items_.size() && items_[at].id != from->name) ++at;
      // Steps past the clip the cursor names, which was the last one on the page before and would
      // otherwise be sent twice.
      if (at < items_.size()) ++at;
    }
    for (; at < items_.size() && page.items.size() < limit; ++at) page.items.push_back(items_[at]);
    // A cursor is set only while clips remain. The empty check matters for a limit of 0, where
    // back() would have no item to read.
    if (at < items_.size() && !page.items.empty())
      page.next_cursor = kst::desktop::history::WebClipCursor{page.items.back().ts, page.items.back().id};
    return page;
  }
  kst::Result<std::vector<WebClipItem>> search(std::string_view, std::uint64_t) override {
    return std::vector<WebClipItem>{};
  }
  kst::Result<std::optional<WebClipItem>> get(std::string_view) override { return std::optional<WebClipItem>(); }
  kst::Result<std::optional<kst::desktop::history::WebClipContent>> content(std::string_view) override {
    return std::optional<kst::desktop::history::WebClipContent>();
  }
  kst::Result<std::optional<kst::desktop::history::WebClipContent>> clip_file(std::string_view,
                                                                              std::uint64_t) override {
    return std::optional<kst::desktop::history::WebClipContent>();
  }
  kst::Result<std::optional<kst::Bytes>> thumbnail(std::string_view) override { return std::optional<kst::Bytes>(); }
  kst::Result<kst::desktop::history::WebAddResult> add_text(std::string_view) override {
    return kst::Error("read only");
  }
  kst::Result<kst::desktop::history::WebAddResult> upload(std::string_view, std::string_view, kst::ByteView) override {
    return kst::Error("read only");
  }

 private:
  std::vector<WebClipItem> items_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kst_web_load_server <first port> <client ip>[,<client ip>...]\n", stderr);
    return 2;
  }
  kst::desktop::web::WebManagerOptions o;
  o.addresses = [] { return kst::desktop::pairing::lan_preferred_address(kst::platform::linux_network_interfaces()); };
  o.io_threads = 2;
  kst::desktop::web::WebManager manager(kst::system_clock(), std::move(o));
  kst::desktop::web::WebStartConfig c;
  c.device_name = "Bench";
  c.version = "bench";
  c.source = std::make_shared<HeldClips>();
  c.port_first = static_cast<std::uint16_t>(std::stoi(argv[1]));
  c.port_last = static_cast<std::uint16_t>(c.port_first + 50);
  auto started = manager.start(std::move(c));
  if (!started) {
    std::cerr << started.error().to_string() << "\n";
    return 1;
  }
  // The port in use is known only after the start, so it is read from the result and not from
  // argv.
  std::cout << "port " << *started->port << "\n";
  std::stringstream clients(argv[2]);
  for (std::string ip; std::getline(clients, ip, ',');) {
    auto shared = manager.run_shared();
    // What lock() returns lives until the end of this statement, so it covers the whole call and
    // is gone before the cookie is printed.
    auto made = kw::web_session_create(*shared->sessions.lock(), ip, "bench", shared->now_ms());
    if (!made) return 1;
    std::cout << "cookie " << ip << " " << made->cookie << "\n";
  }
  // std::endl flushes. Output to a pipe is buffered, so without this a waiting script would not
  // see the port and cookies yet.
  std::cout << "ready" << std::endl;
  // Input lines are dropped. The loop only keeps the main thread waiting until standard input
  // ends.
  for (std::string line; std::getline(std::cin, line);) {
  }
  manager.stop();
  return 0;
}
