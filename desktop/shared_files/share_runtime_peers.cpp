/*
 * Finds paired devices and carries requests to them. Multicast DNS events and the relay's
 * directory both feed routes_, which peers() lists and client_request searches. A request is
 * sealed once, tried on each known LAN address in turn and then, if the peer has an internet
 * route, posted to the relay and polled for. Pairing is checked again along the way, because
 * access can be withdrawn while a request is under way.
 */
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"
#include "desktop/shared_files/client_requests.hpp"
#include "desktop/shared_files/share_runtime.hpp"

namespace kst::desktop::shared_files {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kCancelledText = "The download was cancelled or access was removed.";
constexpr std::chrono::milliseconds kRelayResponsePoll{200};
constexpr std::chrono::seconds kAnswerTimeout{30};

// Tells the two written forms apart by the colon of IPv6 and validates nothing: an empty text
// passes.
bool is_ipv4_text(std::string_view ip) { return ip.find(':') == std::string_view::npos; }

}  // namespace

void ShareRuntime::browse_loop(const std::shared_ptr<platform::MdnsEvents>& events) {
  while (running_.load()) {
    // The one-second limit lets the loop look at running_ again even when nothing is announced.
    auto event = events->next_for(1s);
    if (!event) {
      // A browse that ended has nothing more to say: wait for the stop without spinning.
      if (events->closed())
        while (pause(std::chrono::hours(1))) {
        }
      continue;
    }
    const auto* resolved = std::get_if<platform::MdnsResolved>(&*event);
    if (resolved == nullptr) continue;
    const auto pub = platform::mdns_txt_find(resolved->txt, "pub");
    // The key is only what the announcer claims. Keys that are not paired are dropped here;
    // whether the announcer really holds the key shows in client_request's exchange.
    if (!pub || !peer_allowed(*pub)) continue;
    std::vector<platform::TcpAddress> addresses;
    for (const auto& ip : resolved->addresses)
      if (is_ipv4_text(ip)) addresses.push_back({ip, resolved->port});
    const TrustedKeys keys = trusted();
    const auto known = keys.find(*pub);
    // The trusted keys are read a second time after peer_allowed, so the key may have gone in
    // between; the fallback name covers that.
    routes_.lan_seen(*pub, known != keys.end() ? known->second : std::string("Paired device"), std::move(addresses));
  }
}

Status ShareRuntime::peer_list(bool register_first) {
  if (!parts_.relay) return sf::share_message("no Kestralon account is linked");
  KST_TRY(const RelayCredentials relay, parts_.relay());
  // Registering comes before the directory is read, and a failed registration ends the call
  // without reading it.
  if (register_first)
    KST_TRY_STATUS(shared_files_relay_post(relay, json::Object{{"action", "register"}, {"vault_pub", own_key_}}));
  KST_TRY(const json::Value directory, shared_files_relay_post(relay, json::Object{{"action", "directory"}}));
  routes_.directory(trusted(), directory);
  return ok_status();
}

std::vector<SharedFolderPeer> ShareRuntime::peers() {
  // This device registers with the relay only when its internet setting is on and its listener has
  // a port.
  const bool register_first = settings().internet && listener_port() != 0;
  // Without the relay the listing goes on with what the LAN has shown.
  (void)peer_list(register_first);
  std::vector<SharedFolderPeer> out;
  for (const PeerRoute& r : routes_.listing(trusted())) out.push_back({r.key, r.name, r.lan, r.internet});
  return out;
}

bool ShareRuntime::request_goes_on(const std::string& key, const CancelFlagPtr& cancel) const {
  // A null token, as remote_call passes, cannot be cancelled, which leaves the pairing check alone
  // to decide.
  return !(cancel && cancel->stop_requested()) && peer_allowed(key);
}

Result<ShareRuntime::ClientReply> ShareRuntime::client_request(const std::string& key, const sf::Request& request,
                                                               const std::string& id, const CancelFlagPtr& cancel) {
  if (!peer_allowed(key)) return sf::share_message("This device is not paired or its access was removed.");
  KST_TRY(const crypto::Bytes32 peer, sf::shared_device_key_from_text(key));
  const HostKeys own = host_keys();
  const sf::MessageKeys keys{crypto::key_view(own.device_secret), crypto::KeyView(peer),
                             crypto::key_view(own.group_key)};
  const std::uint64_t ttl = request_ttl(request);
  // Sealed once, with one id and one expiry for every attempt. With a lifetime of 60 s sealed at
  // second 1000 it expires at 1060, so 10 s spent on dead addresses leave the relay 50 s.
  KST_TRY(const sf::SharedFilesEnvelope sealed, sf::shared_message_encode(keys, id, now_s() + ttl, false, request));
  const auto route = routes_.find(key);
  if (!route) return sf::share_message("The paired device is unavailable. Refresh devices and try again.");

  // A failed exchange after a connect is remembered and the next address, then the relay, is
  // tried: the address may belong to somebody who announced this device's key.
  std::optional<Error> lan_failure;
  for (const platform::TcpAddress& address : route->addresses()) {
    // Asked before each address, since a single connect may take the whole connect_timeout: at the
    // default 2000 ms, three silent addresses cost about six seconds.
    if (!request_goes_on(key, cancel)) return sf::share_message(kCancelledText);
    auto connected = parts_.tcp->connect(address, parts_.connect_timeout);
    if (!connected.ok()) continue;
    std::shared_ptr<platform::TcpStream> stream = std::move(connected).value();
    StreamWatch::Watching watching = watch_.watch(stream, cancel);
    // The first limit is the request's whole lifetime while the answer is awaited. Once there is
    // one, both are set to kAnswerTimeout for whatever follows on the stream.
    if (auto set = stream->set_timeouts(std::chrono::seconds(ttl), kAnswerTimeout); !set.ok()) {
      lan_failure = std::move(set).error();
      continue;
    }
    auto answer = shared_files_lan_exchange(*stream, keys, sealed, now_s());
    if (!answer.ok()) {
      lan_failure = std::move(answer).error();
      continue;
    }
    // Reached only after an exchange under the peer's keys succeeded; a mere connect does not
    // confirm an address.
    routes_.confirm(key, address);
    (void)stream->set_timeouts(kAnswerTimeout, kAnswerTimeout);
    return ClientReply{std::move(answer).value(), std::move(stream)};
  }
  if (!request_goes_on(key, cancel)) return sf::share_message(kCancelledText);
  if (!route->internet) {
    // The last exchange error is more telling than the general text below, which remains for when
    // no address could even be connected.
    if (lan_failure) return *lan_failure;
    return sf::share_message("The host is offline or unreachable. No cached file contents are available.");
  }
  KST_TRY(sf::Response response, relay_exchange(*route, sealed, keys, cancel));
  // The null connection is how download_run knows to fetch the chunks through the relay.
  return ClientReply{std::move(response), nullptr};
}

Result<sf::Response> ShareRuntime::relay_exchange(const PeerRoute& route, const sf::SharedFilesEnvelope& sealed,
                                                  const sf::MessageKeys& keys, const CancelFlagPtr& cancel) {
  if (!parts_.relay) return sf::share_message("no Kestralon account is linked");
  KST_TRY(const RelayCredentials relay, parts_.relay());
  if (!route.relay_device) return sf::share_message("This device has no internet sharing route.");
  KST_TRY_STATUS(shared_files_relay_post(relay, json::Object{{"action", "request"},
                                                             {"envelope", envelope_json_value(sealed)},
                                                             {"id", sealed.id},
                                                             {"to_device", *route.relay_device}}));
  for (;;) {
    if (!request_goes_on(route.key, cancel)) return sf::share_message(kCancelledText);
    // The expiry second itself still counts: with expires at 1060 the loop polls at 1060 and gives
    // up at 1061. The host may have acted on the request without its answer arriving, hence
    // "unconfirmed".
    if (now_s() > sealed.expires)
      return sf::share_message("The host did not acknowledge the request. Its sharing state is unconfirmed.");
    KST_TRY(const json::Value answer,
            shared_files_relay_post(relay, json::Object{{"action", "response"}, {"id", sealed.id}}));
    const json::Value* envelope = answer.find("envelope");
    // A missing or null envelope means no answer yet, not a failure. The wait before the next poll
    // ends early on a stop, which is reported as a cancel.
    if (envelope == nullptr || envelope->is_null()) {
      if (!pause(kRelayResponsePoll)) return sf::share_message(kCancelledText);
      continue;
    }
    auto reply = sf::envelope_from_json_value(*envelope);
    if (!reply.ok()) return sf::share_message("The host returned an invalid sharing response.");
    if (reply->id != sealed.id) return sf::share_message("The sharing response does not match the request.");
    // The acknowledgement follows only once the reply has opened, so one that cannot be opened is
    // never acknowledged. Its own failure is ignored because the response is already in hand.
    KST_TRY(sf::Response response, sf::shared_message_open_reply(*reply, keys, true, now_s()));
    (void)shared_files_relay_post(relay, json::Object{{"action", "ack"}, {"id", sealed.id}});
    return response;
  }
}

Result<sf::Response> ShareRuntime::remote_call(const std::string& key, const sf::Request& request) {
  KST_TRY(const std::string id, new_request_id());
  // Without a token the caller cannot cancel, but the wait at the relay still ends on expiry,
  // withdrawn pairing or a stop.
  KST_TRY(ClientReply reply, client_request(key, request, id, nullptr));
  return std::move(reply.response);
}

}  // namespace kst::desktop::shared_files
