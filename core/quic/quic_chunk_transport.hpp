#pragma once
// The QUIC form of ChunkTransport: chunk frames on the proven stream. The closing steps follow
// the connection's role, not the direction of the transfer: the side that opened the connection
// waits for the acknowledgement frame and then closes with "complete"; the accepting side sends
// the acknowledgement. The other way round (the helper's responder sends), the receiver that
// opened closes with "complete" once it has everything, and the sender's finish waits for that or
// for the peer to have taken every byte, so no chunk is lost with a connection dropped early. A
// step that is not its side's succeeds at once. Between devices of direct-route version 2 the
// receiver also confirms each chunk it wrote, so the sender knows where a resume has to start.

#include <memory>

#include "core/quic/chunk_transport.hpp"
#include "core/quic/quic_transport.hpp"

namespace kst::quic {

inline constexpr std::string_view kCompleteReason = "complete";

std::unique_ptr<ChunkTransport> quic_chunk_transport(QuicTransport transport);

}  // namespace kst::quic
