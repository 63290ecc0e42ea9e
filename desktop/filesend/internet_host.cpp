/*
 * Shared decisions of the internet send and receive drivers: these helpers turn a winning route,
 * an error or the privacy settings into the label, retry choice or yes/no that a driver acts on.
 * They keep no state and work from their arguments and the host alone. An error that is not a core
 * error gets the cautious answer throughout: "internal", not transient, no match.
 */
#include "desktop/filesend/internet_host.hpp"

#include <algorithm>
#include <system_error>

#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/quic/chunk_transport.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::filesend {

// No clock, or a reading of zero or below, gives 0, so the cast to unsigned cannot turn a negative
// time into a huge one.
std::uint64_t InternetHost::now_ms() const {
  const std::int64_t ms = clock ? clock->wall_ms() : 0;
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string_view internet_transport_label(std::uint8_t rung) {
  switch (rung) {
    case static_cast<std::uint8_t>(::kst::quic::TransportRung::kLan):
      return "lan";
    case static_cast<std::uint8_t>(::kst::quic::TransportRung::kPunch):
    case static_cast<std::uint8_t>(::kst::quic::TransportRung::kHelper):
      return "direct";
    case static_cast<std::uint8_t>(::kst::quic::TransportRung::kRelay):
      return "relay";
    default:
      return "";
  }
}

std::string_view transfer_failure_detail(const Error& e) {
  const CoreError* c = as_core_error(e);
  if (!c) return "internal";
  switch (c->code) {
    case CoreErrorCode::kIo:
    case CoreErrorCode::kLanProtocol:
    case CoreErrorCode::kTransport:
      return "network";
    case CoreErrorCode::kPeerNotAvailable:
      return "peer_gone";
    default:
      // Reached only by codes not named above: kIo, for one, has already answered "network",
      // whatever its category.
      return core_error_kind(*c) == ErrorKind::kStorage ? "storage" : "internal";
  }
}

bool internet_error_transient(const Error& e) {
  const CoreError* c = as_core_error(e);
  if (!c) return false;
  switch (c->code) {
    case CoreErrorCode::kIo:
    case CoreErrorCode::kApi:
    case CoreErrorCode::kQuotaExceeded:
    case CoreErrorCode::kRelayFull:
    case CoreErrorCode::kTransport:
    case CoreErrorCode::kTransferTruncated:
    case CoreErrorCode::kSignalingTimeout:
      return true;
    default:
      return false;
  }
}

bool internet_error_is(const Error& e, CoreErrorCode code) {
  const CoreError* c = as_core_error(e);
  return c && c->code == code;
}

std::uint64_t internet_file_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

Result<std::string> internet_random_id() {
  KST_TRY(const auto bytes, crypto::random_bytes16());
  return hex_encode(ByteView(bytes.data(), bytes.size()));
}

// A save folder set to an empty path counts as unset and falls through to the downloads callback.
// Whether the folder exists is not checked here.
std::optional<std::filesystem::path> internet_download_folder(const InternetHost& host) {
  if (host.settings)
    if (const auto save = host.settings->snapshot()->save_dir; save && !save->empty()) return *save;
  return host.downloads ? host.downloads() : std::nullopt;
}

bool internet_direct_allowed(const settings::AppConfig& config, const std::string& peer_email) {
  using settings::DirectOverride;
  using settings::PrivacyMode;
  const auto o = config.per_contact_direct.find(peer_email);
  // A contact's own override beats the mode in both directions: kAllowDirect opens the direct
  // rungs even under kRelayDefault, and kForceRelay closes them even under kPreferDirect. A
  // contact without an entry reads as kInherit, so the mode decides.
  const DirectOverride over = o == config.per_contact_direct.end() ? DirectOverride::kInherit : o->second;
  if (over == DirectOverride::kForceRelay) return false;
  if (over == DirectOverride::kAllowDirect) return true;
  switch (config.privacy_mode) {
    case PrivacyMode::kPreferDirect:
      return true;
    case PrivacyMode::kDirectTrusted:
      // Exact: a contact stored in another letter case is not trusted with this device's address.
      return std::ranges::find(config.trusted_contacts, peer_email) != config.trusted_contacts.end();
    // Nobody is asked at this point, so kAskFirst answers as kRelayDefault does: no direct route
    // without an override.
    case PrivacyMode::kAskFirst:
    case PrivacyMode::kRelayDefault:
      return false;
  }
  return false;
}

}  // namespace kst::desktop::filesend
