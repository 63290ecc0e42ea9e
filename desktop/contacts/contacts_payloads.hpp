#pragma once
// What the contacts page reads: the account's contacts and requests, the result of adding one, and
// the senders trusted or blocked on this device.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec_fwd.hpp"

namespace kst::desktop::contacts {

struct ContactEntry {
  std::int64_t account_id = 0;
  std::string email;
  std::optional<bool> online;  // null when the server did not say
  friend bool operator==(const ContactEntry&, const ContactEntry&) = default;
};
json::RecordSpec kst_record(const ContactEntry*);

struct ContactsView {
  std::vector<ContactEntry> accepted;
  std::vector<ContactEntry> pending;      // waiting for this user's answer
  std::vector<ContactEntry> pending_out;  // this user's unanswered requests
  friend bool operator==(const ContactsView&, const ContactsView&) = default;
};
json::RecordSpec kst_record(const ContactsView*);

struct ContactAddResult {
  bool requested = false;
  bool no_device = false;  // the address has an account but no linked device yet
  friend bool operator==(const ContactAddResult&, const ContactAddResult&) = default;
};
json::RecordSpec kst_record(const ContactAddResult*);

struct ContactsList {
  std::vector<std::string> trusted;
  std::vector<std::string> blocked;
  friend bool operator==(const ContactsList&, const ContactsList&) = default;
};
json::RecordSpec kst_record(const ContactsList*);

}  // namespace kst::desktop::contacts
