/*
 * Maps the contacts page's records to JSON. The page's keys are camelCase while the members use
 * underscores, so "accountId" and "pendingOut" are spelled out here and renaming a member leaves
 * the page's keys unchanged.
 */
#include "desktop/contacts/contacts_payloads.hpp"

#include "core/json/codec.hpp"

namespace kst::desktop::contacts {

json::RecordSpec kst_record(const ContactEntry*) {
  using namespace kst::json;
  return record("ContactEntry", field("accountId", &ContactEntry::account_id), field("email", &ContactEntry::email),
                field("online", &ContactEntry::online));
}

json::RecordSpec kst_record(const ContactsView*) {
  using namespace kst::json;
  return record("ContactsView", field("accepted", &ContactsView::accepted), field("pending", &ContactsView::pending),
                field("pendingOut", &ContactsView::pending_out));
}

// The service sends three combinations: both false when no request went out, "requested" alone, or
// both true.
json::RecordSpec kst_record(const ContactAddResult*) {
  using namespace kst::json;
  return record("ContactAddResult", field("requested", &ContactAddResult::requested),
                field("noDevice", &ContactAddResult::no_device));
}

json::RecordSpec kst_record(const ContactsList*) {
  using namespace kst::json;
  return record("ContactsList", field("trusted", &ContactsList::trusted), field("blocked", &ContactsList::blocked));
}

}  // namespace kst::desktop::contacts
