/*
 * Fixes the JSON of the file-send payloads by encoding hand-filled records and comparing the whole
 * text, so field names, their order, escaping and the treatment of absent values are all covered.
 * A renamed or reordered field fails here. ResumeAck is also decoded, to check the range of its
 * number.
 */
#include "desktop/filesend/filesend_payloads.hpp"

#include <gtest/gtest.h>

#include "core/filesend/resume_ack.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::filesend {
namespace {

TEST(FilesendPayloads, LanOfferAndProgressEvents) {
  // The records are filled by position, so the values follow the order of the fields. The quotes
  // in the file name must come out escaped.
  EXPECT_EQ(json::record_encode(std::vector<IncomingLanOffer>{{"t1", "a \"b\".pdf", "application/pdf", 9, "Desk"}}),
            R"([{"transferId":"t1","name":"a \"b\".pdf","mime":"application/pdf","size":9,"fromName":"Desk"}])");
  struct Case {
    LanFileProgressEvent event;
    const char* text;
  };
  // All three kinds share one shape: a start has done at 0 and the full total, an update has both
  // numbers, and an error sets both to 0 and carries the only message that is not empty.
  const Case cases[] = {
      {lan_progress_start(TransferDirection::kReceive, "t1", "a.pdf", "Desk", 4096),
       R"({"direction":"receive","id":"t1","kind":"start","name":"a.pdf","fromName":"Desk","done":0,)"
       R"("total":4096,"message":""})"},
      {lan_progress_update(TransferDirection::kSend, "t2", "b.png", "Lap", 100, 200),
       R"({"direction":"send","id":"t2","kind":"progress","name":"b.png","fromName":"Lap","done":100,)"
       R"("total":200,"message":""})"},
      {lan_progress_error(TransferDirection::kSend, "t2", "b.png", "Lap", "The other device went away."),
       R"({"direction":"send","id":"t2","kind":"error","name":"b.png","fromName":"Lap","done":0,"total":0,)"
       R"("message":"The other device went away."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::record_encode(c.event), c.text);
}

// The manifest holds name and size; until it is opened they are sent as null, and the keys stay.
// The size bucket is optional in the same way.
TEST(FilesendPayloads, InternetOfferWithUnopenedManifest) {
  EXPECT_EQ(json::record_encode(InternetOffer{"t9", "bo@example.com", "acc-4", "10-100MB", std::nullopt, std::nullopt}),
            R"({"transferId":"t9","fromEmail":"bo@example.com","fromAccount":"acc-4","sizeBucket":"10-100MB",)"
            R"("filename":null,"size":null})");
  EXPECT_EQ(json::record_encode(InternetOffer{"t9", "bo@example.com", "acc-4", std::nullopt, "x.zip", 77}),
            R"({"transferId":"t9","fromEmail":"bo@example.com","fromAccount":"acc-4","sizeBucket":null,)"
            R"("filename":"x.zip","size":77})");
}

TEST(FilesendPayloads, TransferRows) {
  FilesendTransfer stored{"t3", "receive", "bo@example.com", "r.txt", "error", std::nullopt, 1700000000123,
                          512,  "",        std::nullopt,     512,     1024};
  EXPECT_EQ(json::record_encode(stored),
            R"({"transferId":"t3","direction":"receive","peerEmail":"bo@example.com","filename":"r.txt",)"
            R"("status":"error","error":null,"updatedAt":1700000000123,"bytes":512,"transport":"","path":null,)"
            R"("progressSent":512,"progressTotal":1024})");
  FilesendTransfer live = stored;
  live.status = "cancelled_by_sender";
  live.transport = "relay";
  live.path = "C:\\Downloads\\r.txt";
  // The cancelled status does not fill in an error: that field stays null.
  EXPECT_NE(json::record_encode(live).find(R"("status":"cancelled_by_sender","error":null,)"), std::string::npos);
  // The path holds single backslashes, which JSON doubles; the raw string shows that encoded form.
  EXPECT_NE(json::record_encode(live).find(R"("transport":"relay","path":"C:\\Downloads\\r.txt")"), std::string::npos);
}

TEST(FilesendPayloads, PrivacyAndResumeAck) {
  EXPECT_EQ(json::record_encode(FilesendPrivacy{"ask_first", {}}), R"({"mode":"ask_first","perContact":{}})");
  EXPECT_EQ(json::record_encode(FilesendPrivacy{"prefer_direct", {{"bo@example.com", "force_relay"}}}),
            R"({"mode":"prefer_direct","perContact":{"bo@example.com":"force_relay"}})");
  // Unlike the payloads above, an absent value here is left out and not written as null.
  EXPECT_EQ(json::record_encode(kst::filesend::ResumeAck{12, std::nullopt}), R"({"have":12})");
  const auto ack = json::record_decode<kst::filesend::ResumeAck>(std::string_view(R"({"have":18446744073709551615})"));
  ASSERT_TRUE(ack.ok());
  // This is 2^64 - 1, the largest value of the type. Read through a double it would be rounded,
  // and a signed type could not hold it.
  EXPECT_EQ(ack->have, 18446744073709551615u);
  // A negative count is refused; wrapped into the unsigned type it would become a huge one.
  EXPECT_FALSE(json::record_decode<kst::filesend::ResumeAck>(std::string_view(R"({"have":-1})")).ok());
}

}  // namespace
}  // namespace kst::desktop::filesend
