#pragma once
// The receiver's answers to a chunked local-network offer: how much of an earlier transfer it
// holds, and whether a withdrawn offer left anything to drop.

#include <cstdint>

#include "core/json/codec.hpp"

namespace kst::filesend {

struct ResumeAck {
  std::uint64_t have = 0;  // chunks of the transfer the receiver already holds
  friend bool operator==(const ResumeAck&, const ResumeAck&) = default;
};
inline json::RecordSpec kst_record(const ResumeAck*) {
  return json::record("ResumeAck", json::field("have", &ResumeAck::have));
}

struct WithdrawAck {
  bool dropped = false;  // the receiver held part or all of the transfer and has let it go
  friend bool operator==(const WithdrawAck&, const WithdrawAck&) = default;
};
inline json::RecordSpec kst_record(const WithdrawAck*) {
  return json::record("WithdrawAck", json::field("dropped", &WithdrawAck::dropped));
}

}  // namespace kst::filesend
