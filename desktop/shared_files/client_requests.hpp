#pragma once
// The client's side of one request to a paired device's share: how long each kind may live, and
// the exchange on a LAN connection (the sealed request frame out, the sealed answer frame in, its
// id checked before it is opened). The connection stays open for the file stream of a download.

#include <cstdint>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"
#include "core/shared_files/share_messages.hpp"

namespace kst::desktop::shared_files {

namespace sf = ::kst::shared_files;

// Seconds: 900 for a fetch, 30 for set_enabled, 120 for status and catalog.
std::uint64_t request_ttl(const sf::Request& request);

// A new request or transfer id: a random UUID as 32 lower-case hex digits.
Result<std::string> new_request_id();

// Writes `sealed` as one frame and reads the answer (at most 131,072 bytes) on `connection`.
Result<sf::Response> shared_files_lan_exchange(ByteStream& connection, const sf::MessageKeys& keys,
                                               const sf::SharedFilesEnvelope& sealed, std::uint64_t now_s);

}  // namespace kst::desktop::shared_files
