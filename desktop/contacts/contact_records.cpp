#include "desktop/contacts/contact_records.hpp"

#include "core/json/record.hpp"

namespace kst::desktop::contacts {

Result<ContactListWire> contact_list_wire_deserialize(std::string_view body) {
  return json::record_decode<ContactListWire>(body);
}

}  // namespace kst::desktop::contacts
