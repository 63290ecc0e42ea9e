#pragma once
// The server's answer to the contact-list request: accepted contacts, requests waiting for this
// user's answer and requests this user sent. Only read here; the pages get their own records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::desktop::contacts {

struct ContactEntryWire {
  std::int64_t account_id = 0;  // sent back to accept or decline a request
  std::string email;
  std::optional<bool> online;  // none when the server did not say

  friend bool operator==(const ContactEntryWire&, const ContactEntryWire&) = default;
};

json::RecordSpec kst_record(const ContactEntryWire*);

struct ContactListWire {
  std::vector<ContactEntryWire> contacts;
  std::vector<ContactEntryWire> pending;
  std::vector<ContactEntryWire> pending_out;  // older servers send none

  friend bool operator==(const ContactListWire&, const ContactListWire&) = default;
};

json::RecordSpec kst_record(const ContactListWire*);

// The body of the /contact_list answer.
Result<ContactListWire> contact_list_wire_deserialize(std::string_view body);

}  // namespace kst::desktop::contacts
