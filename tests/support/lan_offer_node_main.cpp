// One end of a chunked LAN file offer, for the namespace tests: a receiver that spools, parks a
// broken receipt and saves the finished file, or a sender that retries one transfer until it is
// through. The offer runs over a plain session (no hello) on a real TCP connection; short socket
// time-outs let a dropped link show within seconds. The framing after the key: "plain" (the
// default) leaves every frame bare, as sessions below protocol 20; "sealed" seals the session's
// frames under per-direction keys made from the key, as the program's sessions at protocol 22 do
// (a chunk frame then goes bare, and the file's digest, read on a thread of its own, follows the
// last chunk); "sealed-21" the same without the digest; "sealed-20" seals every frame, chunks
// too, as protocol 20 did.
//
//   kst_lan_offer_node recv <port> <spool dir> <save dir> <key hex> [plain|sealed|sealed-21|sealed-20]
//   kst_lan_offer_node send <ip> <port> <file> <key hex> [plain|sealed|sealed-21|sealed-20]
//
// Lines on standard output: "spooled <path>" once the receiver has a spool file, "parked <n>",
// "received <seconds>" when the last chunk is stored (Unix seconds, for the benchmark's split
// of link and save time), "saved <path>"; the sender's "attempt <start chunk> <chunks sent>" and
// "failed <error>".

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "desktop/filesend/lan_offer_save.hpp"
#include "desktop/filesend/source_digest_worker.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace kst;
namespace kf = kst::filesend;

constexpr auto kLinkTimeout = std::chrono::seconds(3);

struct Framing {
  std::uint32_t protocol = kf::kResumableOfferProtocol;
  bool sealed = false;
};

std::optional<Framing> framing_of(const std::string& word) {
  if (word == "plain") return Framing{};
  if (word == "sealed") return Framing{lan::kLanOfferDigestVersion, true};
  if (word == "sealed-21") return Framing{lan::kLanBareChunksVersion, true};
  if (word == "sealed-20") return Framing{lan::kLanBareChunksVersion - 1, true};
  return std::nullopt;
}

// The two directions' keys of a sealed session, the same on both ends; none for a plain one.
std::optional<lan::SessionKeys> session_keys(const crypto::Key32& key, bool sealed, bool sender) {
  if (!sealed) return std::nullopt;
  crypto::Key32 to_receiver = key, to_sender = key;
  to_receiver.bytes[0] ^= 1;
  to_sender.bytes[0] ^= 2;
  if (sender) return lan::SessionKeys{to_receiver, to_sender};
  return lan::SessionKeys{to_sender, to_receiver};
}

std::string unix_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return text;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int receive(std::uint16_t port, const std::filesystem::path& spool, const std::filesystem::path& save,
            const crypto::Key32& key, Framing framing) {
  auto listener = platform::linux_tcp_network().listen_dual_stack(port);
  if (!listener.ok()) return 2;
  kf::LanOfferTable table;
  kf::SpoolReceiveOptions options;
  options.spool_folder = spool;
  bool announced = false;
  options.on_progress = [&](std::uint64_t, std::uint64_t) {
    if (announced) return;
    for (const auto& e : std::filesystem::directory_iterator(spool))
      if (kf::spool_file_name_parse(e.path().filename().string())) say("spooled " + e.path().string());
    announced = true;
  };
  for (int connection = 0; connection < 20; ++connection) {
    auto stream = (*listener)->accept(std::chrono::seconds(120));
    if (!stream.ok()) return 3;
    (void)(*stream)->set_timeouts(kLinkTimeout, kLinkTimeout);
    lan::Session session(**stream, {"sender", "Sender", framing.protocol, std::nullopt},
                         session_keys(key, framing.sealed, false));
    kf::LanOfferReceipt r =
        kf::lan_offer_receive_spooled(session, crypto::key_view(key), framing.protocol, table, options);
    if (auto* got = std::get_if<kf::LanOfferReceived>(&r)) {
      say("received " + unix_seconds());
      auto saved = desktop::filesend::save_lan_offer_file(save, got->offer.name, got->offer);
      if (!saved.ok()) {
        say("failed " + saved.error().message());
        return 4;
      }
      say("saved " + saved->string());
      return 0;
    }
    if (auto* broken = std::get_if<kf::LanOfferInterrupted>(&r)) {
      say("parked " + std::to_string(broken->parked.stored));
      std::lock_guard hold(table.lock);
      kf::lan_pending_table_accept(table, std::move(broken->parked), std::chrono::steady_clock::now());
    } else if (auto* failed = std::get_if<kf::LanOfferFailed>(&r)) {
      say("failed " + failed->error.message());
    }
  }
  return 5;
}

int send(const std::string& ip, std::uint16_t port, const std::filesystem::path& file, const crypto::Key32& key,
         Framing framing) {
  const auto stamp = kf::source_stamp_read(file);
  if (!stamp.ok()) return 2;
  auto state = kf::chunked_offer_state_new(file.filename().string(), "application/octet-stream", "Sender", stamp->size);
  if (!state.ok()) return 2;
  const std::atomic<bool> never{false};
  desktop::filesend::SourceDigestWorker digest(platform::linux_thread_launcher(), file, *stamp, never);
  state->stamp = *stamp;
  state->digest = [&digest] { return digest.result(); };
  // However long the link stays down, the sender keeps trying for five minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    auto stream = platform::linux_tcp_network().connect({ip, port}, std::chrono::milliseconds(1500));
    if (!stream.ok()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    (void)(*stream)->set_timeouts(kLinkTimeout, kLinkTimeout);
    lan::Session session(**stream, {"receiver", "Receiver", framing.protocol, std::nullopt},
                         session_keys(key, framing.sealed, true));
    const std::uint64_t sent_before = state->sent;
    if (framing.protocol >= kf::kDigestOfferProtocol) digest.start();
    const Status st = kf::lan_offer_send_chunked(session, crypto::key_view(key), framing.protocol, *state, file, {});
    say("attempt " + std::to_string(state->confirmed) + " " + std::to_string(state->sent) + " " +
        std::to_string(sent_before));
    if (st.ok()) return 0;
    say("failed " + st.error().message());
    (*stream)->shutdown();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return 6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto framing = framing_of(argc == 7 ? argv[6] : "plain");
  if ((argc == 6 || argc == 7) && framing && (mode == "recv" || mode == "send")) {
    auto key = kst::hex_decode(argv[5]);
    if (!key.ok() || key->size() != 32) return 1;
    const kst::crypto::Key32 k(*key);
    if (mode == "recv") return receive(static_cast<std::uint16_t>(std::stoi(argv[2])), argv[3], argv[4], k, *framing);
    return send(argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])), argv[4], k, *framing);
  }
  std::fputs(
      "usage: kst_lan_offer_node recv <port> <spool> <save> <key> [plain|sealed|sealed-21|sealed-20]\n"
      "       kst_lan_offer_node send <ip> <port> <file> <key> [plain|sealed|sealed-21|sealed-20]\n",
      stderr);
  return 1;
}
