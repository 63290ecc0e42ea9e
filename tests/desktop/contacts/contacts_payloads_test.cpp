/*
 * Pins the JSON that the contacts page receives, where keys are in camel case and empty lists are
 * written as [].
 */
#include "desktop/contacts/contacts_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::contacts {
namespace {

TEST(ContactsPayloads, ViewAndResults) {
  ContactsView v;
  // The three entries cover the three online states: true, false, and unknown, which must appear
  // as null and not be left out. The negative id shows that account ids are signed.
  v.accepted = {{42, "bo@example.com", true}, {-7, "cy@example.com", std::nullopt}};
  v.pending = {{9, "di@example.com", false}};
  EXPECT_EQ(json::record_encode(v),
            R"({"accepted":[{"accountId":42,"email":"bo@example.com","online":true},)"
            R"({"accountId":-7,"email":"cy@example.com","online":null}],)"
            R"("pending":[{"accountId":9,"email":"di@example.com","online":false}],"pendingOut":[]})");
  EXPECT_EQ(json::record_encode(ContactAddResult{true, true}), R"({"requested":true,"noDevice":true})");
  EXPECT_EQ(json::record_encode(ContactsList{{"bo@example.com"}, {}}),
            R"({"trusted":["bo@example.com"],"blocked":[]})");
}

}  // namespace
}  // namespace kst::desktop::contacts
