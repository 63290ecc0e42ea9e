/*
 * Turns a fingerprint found on the local network into an authenticated TCP stream, with one
 * blocking function for each side. The receiving side must have its port open before it
 * advertises, then runs the responder handshake on one connection at a time until one passes. The
 * sending side browses, maps the fingerprint that answered back to a public key it already holds,
 * and dials. The fingerprint only locates a peer; the handshake decides who it is. Both sides use
 * short time-outs for the handshake and longer ones for the stream they hand over.
 */
#include "desktop/filesend/filesend_lan_rung.hpp"

#include <algorithm>

#include "core/base/accept_backoff.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/handshake.hpp"

namespace kst::desktop::filesend {

namespace {

bool is_ipv4_text(std::string_view ip) { return ip.find(':') == std::string_view::npos; }

Error rung_transport(std::string text) { return core_error(CoreError::transport(std::move(text))); }

constexpr std::uint8_t kOwnVersion[1] = {::kst::filesend::kDirectRouteVersion};

}  // namespace

// "AB-CD:EF 12" gives "ABCDEF 12".
std::string filesend_mdns_instance_name(std::string_view fingerprint) {
  std::string out;
  for (char c : fingerprint)
    if (c != '-' && c != ':') out.push_back(c);
  return out;
}

Result<std::unique_ptr<platform::MdnsHandle>> filesend_mdns_advertise(platform::MdnsResponder& responder,
                                                                      std::string_view fingerprint,
                                                                      std::uint16_t port) {
  platform::MdnsService service;
  service.type = std::string(kFilesendServiceType);
  service.instance = filesend_mdns_instance_name(fingerprint);
  service.port = port;
  // The TXT value keeps its separators, since the browse compares it whole; the stripped instance
  // name would not match.
  service.txt = {{"fp", std::string(fingerprint)}};
  return responder.register_service(service);
}

std::optional<LanRungAnswer> filesend_mdns_browse(platform::MdnsResponder& responder,
                                                  const std::vector<std::string>& fingerprints,
                                                  std::chrono::milliseconds timeout) {
  if (fingerprints.empty()) return std::nullopt;
  auto events = std::make_shared<platform::MdnsEvents>();
  auto browse = responder.browse(kFilesendServiceType, events);
  if (!browse.ok()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Recomputed on every turn, so a stream of unrelated announcements cannot stretch the wait
    // past the deadline.
    if (left.count() <= 0) return std::nullopt;
    auto event = events->next_for(left);
    if (!event) return std::nullopt;
    const auto* found = std::get_if<platform::MdnsResolved>(&*event);
    if (!found || found->addresses.empty()) continue;
    const auto fp = platform::mdns_txt_find(found->txt, "fp");
    if (!fp || std::find(fingerprints.begin(), fingerprints.end(), *fp) == fingerprints.end()) continue;
    const auto v4 = std::find_if(found->addresses.begin(), found->addresses.end(), is_ipv4_text);
    // Refers into the event, which lives until the answer has copied the text.
    const std::string& ip = v4 != found->addresses.end() ? *v4 : found->addresses.front();
    return LanRungAnswer{{ip, found->port}, *fp};
  }
}

std::unique_ptr<platform::TcpStream> filesend_lan_receive_listen(
    platform::TcpNetwork& network, platform::MdnsResponder& responder, std::string_view own_fingerprint,
    crypto::KeyView own_secret, const std::vector<crypto::Bytes32>& candidate_keys, std::chrono::milliseconds window,
    std::uint8_t* peer_version) {
  if (candidate_keys.empty()) return nullptr;
  // Port 0 lets the system choose; the sender learns the real number only from the announcement.
  auto listener = network.listen_dual_stack(0);
  if (!listener.ok()) return nullptr;
  // Declared after the listener, so the announcement goes before the port closes.
  auto announced = filesend_mdns_advertise(responder, own_fingerprint, (*listener)->port());
  if (!announced.ok()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + window;
  AcceptBackoff backoff("filesend: direct LAN route", "filesend");
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    // Waits in slices of at most 100 ms, cut to what is left: with 40 ms to go it waits 40.
    auto accepted = (*listener)->accept(std::min(left, std::chrono::milliseconds(100)));
    if (!accepted.ok()) {
      // Out of descriptors the sender's connection waits queued: taken once one frees, within
      // the window.
      (*listener)->pause(std::min(left, backoff.failed(accepted.error().message())));
      continue;
    }
    // Success without a stream means that nobody connected during this slice.
    if (!*accepted) continue;
    backoff.succeeded();
    std::unique_ptr<platform::TcpStream> stream = std::move(*accepted);
    // The handshake runs on this thread, so a silent peer keeps later ones queued until these
    // time-outs end it. The window is checked only between connections.
    if (!stream->set_timeouts(kLanRungHandshakeRead, kLanRungHandshakeRead).ok()) return nullptr;
    const auto expected = [&](const crypto::Bytes32& key) {
      return std::find(candidate_keys.begin(), candidate_keys.end(), key) != candidate_keys.end();
    };
    // Fresh for each connection, so a version named in a failed handshake never reaches the
    // caller.
    Bytes named;
    if (::kst::filesend::lan_noise_responder(*stream, own_secret, expected, {}, kOwnVersion, &named).ok()) {
      if (!stream->set_timeouts(kLanRungStreamTimeout, kLanRungStreamTimeout).ok()) return nullptr;
      if (peer_version) *peer_version = ::kst::filesend::direct_route_version_of(named);
      return stream;
    }
    // The listener and the announcement stay up, so the expected sender can still connect within
    // the window.
    stream->shutdown();  // a stranger, or a device this transfer does not expect
  }
}

Result<std::unique_ptr<platform::TcpStream>> filesend_lan_connect(platform::TcpNetwork& network,
                                                                  platform::MdnsResponder& responder,
                                                                  const std::vector<LanRungCandidate>& candidates,
                                                                  crypto::KeyView own_secret,
                                                                  std::uint8_t* peer_version) {
  std::vector<std::string> fingerprints;
  for (const auto& c : candidates) fingerprints.push_back(c.fingerprint);
  const auto answer = filesend_mdns_browse(responder, fingerprints, kLanRungBrowseTime);
  if (!answer) return rung_transport("no lan peer");
  const auto chosen = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const LanRungCandidate& c) { return c.fingerprint == answer->fingerprint; });
  // Also guards the dereference below. If two candidates share a fingerprint, the first one's key
  // is used.
  if (chosen == candidates.end()) return rung_transport("lan peer fp not in candidate set");
  KST_TRY(auto stream, network.connect(answer->address, kLanRungConnectTime));
  KST_TRY_STATUS(stream->set_timeouts(kLanRungHandshakeRead, kLanRungHandshakeRead));
  Bytes named;
  // The key comes from the candidate and not from the announcement, so a device that merely
  // repeats the fingerprint fails here.
  KST_TRY_STATUS(
      ::kst::filesend::lan_noise_initiator(*stream, own_secret, chosen->public_key, {}, kOwnVersion, &named));
  KST_TRY_STATUS(stream->set_timeouts(kLanRungStreamTimeout, kLanRungStreamTimeout));
  // Written only on success; after an error the caller's value is unchanged.
  if (peer_version) *peer_version = ::kst::filesend::direct_route_version_of(named);
  return stream;
}

}  // namespace kst::desktop::filesend
