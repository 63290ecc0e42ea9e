#pragma once
// The server's answer to the contact-list request: accepted contacts, requests waiting for this
// user's answer and requests this user sent. Only read here; the pages get their own records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"

namespace kst::desktop::contacts {

struct ContactEntryWire {
  std::int64_t account_id = 0;  // sent back to accept or decline a request
  std::string email;
  std::optional<bool> online;  // none when the server did not say

  friend bool operator==(const ContactEntryWire&, const ContactEntryWire&) = default;
};

inline json::RecordSpec kst_record(const ContactEntryWire*) {
  using namespace kst::json;
  using C = ContactEntryWire;
  return record("ContactEntryWire", field("account_id", &C::account_id), field("email", &C::email),
                field("online", &C::online, kDefaulted));
}

struct ContactListWire {
  std::vector<ContactEntryWire> contacts;
  std::vector<ContactEntryWire> pending;
  std::vector<ContactEntryWire> pending_out;  // older servers send none

  friend bool operator==(const ContactListWire&, const ContactListWire&) = default;
};

inline json::RecordSpec kst_record(const ContactListWire*) {
  using namespace kst::json;
  using L = ContactListWire;
  return record("ContactListWire", field("contacts", &L::contacts), field("pending", &L::pending),
                field("pending_out", &L::pending_out, kDefaulted));
}

// The body of the /contact_list answer.
Result<ContactListWire> contact_list_wire_deserialize(std::string_view body);

}  // namespace kst::desktop::contacts
