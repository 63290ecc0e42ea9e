#pragma once
// A file send addressed to an e-mail recipient, kept as "<id>.outbox.json" until it is delivered.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::shared_files {

struct OutboxEntry {
  std::string id;  // names the entry's file: see outbox_id_valid
  std::string to_email;
  std::vector<std::string> paths;  // local paths, in sending order
  std::uint64_t queued_at_ms = 0;
  std::uint32_t attempts = 0;

  friend bool operator==(const OutboxEntry&, const OutboxEntry&) = default;
};

json::RecordSpec kst_record(const OutboxEntry*);

// An id may name a file: 1 to 64 of A-Z, a-z, 0-9, "-" and "_". Anything else ("..", "/", an empty
// id) would reach outside the outbox folder, so the entry's path is refused with "invalid outbox id".
bool outbox_id_valid(std::string_view id);

}  // namespace kst::shared_files
