#pragma once
// The relay rung: chunks put to and fetched from the account server's relay under the transfer
// id. It always "connects" (it opens nothing); its failures come with the first chunk. A chunk
// not uploaded yet reads as "not there yet", and a relay that says the transfer is done before
// the last chunk came ends the stream early (TransferTruncated).

#include <memory>
#include <string>

#include "core/account/api_client.hpp"
#include "core/quic/chunk_transport.hpp"

namespace kst::quic {

std::unique_ptr<ChunkTransport> relay_transport_new(account::ApiClient client, std::string token,
                                                    std::string transfer_id);
std::unique_ptr<RungConnector> relay_rung_connector(account::ApiClient client, std::string token,
                                                    std::string transfer_id);

}  // namespace kst::quic
