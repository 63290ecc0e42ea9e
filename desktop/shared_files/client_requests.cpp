/*
 * Sets how long a request lives, makes its id and carries one sealed round trip over a LAN stream.
 * The exchange works from the outside in, through frame, envelope, id and seal, and a step that
 * fails ends it there.
 */
#include "desktop/shared_files/client_requests.hpp"

#include <variant>

#include "core/crypto/uuid.hpp"
#include "core/lan/frame.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::desktop::shared_files {

std::uint64_t request_ttl(const sf::Request& request) {
  if (std::holds_alternative<sf::FetchRequest>(request.value)) return 900;
  if (std::holds_alternative<sf::SetEnabledRequest>(request.value)) return 30;
  // A kind added to the variant also gets 120 seconds unless it is tested above.
  return 120;
}

Result<std::string> new_request_id() {
  KST_TRY(const crypto::Uuid id, crypto::uuid_v4());
  return crypto::uuid_hex(id);
}

Result<sf::Response> shared_files_lan_exchange(ByteStream& connection, const sf::MessageKeys& keys,
                                               const sf::SharedFilesEnvelope& sealed, std::uint64_t now_s) {
  // When the read fails the host may already have acted, hence the advice to refresh before
  // retrying.
  const auto ended = [] {
    return sf::share_message("The LAN connection ended before acknowledgment. Refresh the host state before retrying.");
  };
  if (!lan::write_frame(connection, as_bytes(sf::envelope_serialize(sealed))).ok()) return ended();
  auto frame = lan::read_frame(connection, sf::kEnvelopeFrameMax);
  if (!frame.ok()) return ended();
  auto answer = sf::envelope_deserialize(*frame);
  if (!answer.ok()) return sf::share_message("The device returned an invalid sharing response.");
  if (answer->id != sealed.id) return sf::share_message("The sharing response does not match the request.");
  // `true` marks an answer, matching what the host passes when it seals one.
  return sf::shared_message_open_reply(*answer, keys, true, now_s);
}

}  // namespace kst::desktop::shared_files
