/*
 * Decodes the server's contact list from JSON into wire records. The list description nests the
 * entry description for each of its three lists, and decoding problems come back as a failed
 * Result.
 */
#include "desktop/contacts/contact_records.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::contacts {

Result<ContactListWire> contact_list_wire_deserialize(std::string_view body) {
  return json::record_decode<ContactListWire>(body);
}

}  // namespace kst::desktop::contacts

namespace kst::desktop::contacts {

json::RecordSpec kst_record(const ContactEntryWire*) {
  using namespace kst::json;
  using C = ContactEntryWire;
  return record("ContactEntryWire", field("account_id", &C::account_id), field("email", &C::email),
                field("online", &C::online, kDefaulted));
}

// kDefaulted lets an answer omit "pending_out", which then stays an empty list; the other two
// lists have no such mark.
json::RecordSpec kst_record(const ContactListWire*) {
  using namespace kst::json;
  using L = ContactListWire;
  return record("ContactListWire", field("contacts", &L::contacts), field("pending", &L::pending),
                field("pending_out", &L::pending_out, kDefaulted));
}

}  // namespace kst::desktop::contacts
