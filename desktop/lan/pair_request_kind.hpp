#pragma once
// The pairing request as a first frame the listener recognises before any hello: its tag must be
// "pair_request" and a non-empty joiner mesh id must be a peer device id. The pairing service
// takes the request with the connection.

#include "core/lan/handshake.hpp"
#include "core/pairing/pairing_messages.hpp"

namespace kst::desktop::lan {

inline constexpr std::string_view kPairRequestKind = kst::pairing::kPairRequestTag;

kst::lan::PreAuthKind pair_request_pre_auth_kind();

}  // namespace kst::desktop::lan
