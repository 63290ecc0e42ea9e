/*
 * JSON texts are decoded into the records that devices and the server exchange, and the error
 * wording is pinned by substring. The tests cover the object form, the positional array form and
 * nested records, then the encoding of a notice and the text names of SelfHealKind.
 */
#include "core/vault/exchange_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {
namespace {

using ::testing::HasSubstr;

// Returns the decode error, or "(read)" when decoding worked, so a text that is wrongly accepted
// shows up as a plain mismatch.
template <class T>
std::string failure(const char* json) {
  auto r = json::record_decode<T>(std::string_view(json));
  return r.ok() ? "(read)" : r.error().message();
}

TEST(ExchangeRecords, PeerAndServerAnswers) {
  EXPECT_THAT(failure<GetByNameResponse>(R"({"found":true})"), HasSubstr("missing field `size`"));
  // The unknown key x is ignored, while a missing size is an error.
  auto got = json::record_decode<GetByNameResponse>(std::string_view(R"({"found":false,"size":0,"x":1})"));
  ASSERT_TRUE(got.ok());
  EXPECT_THAT(failure<GetByNameResponse>("[true]"), HasSubstr("struct GetByNameResponse with 2 elements"));

  EXPECT_THAT(failure<OkResponse>("[]"), HasSubstr("struct OkResponse with 1 element"));
}

TEST(ExchangeRecords, DoneOrErrorNeedsBothValuesInTheArrayForm) {
  // In the object form both fields may be left out. The array form goes by position, so it needs
  // two values, with null standing for an absent one.
  auto empty = json::record_decode<DoneOrError>(std::string_view("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->done);
  EXPECT_FALSE(empty->error);
  EXPECT_THAT(failure<DoneOrError>("[]"), HasSubstr("struct DoneOrError with 2 elements"));
  auto pair = json::record_decode<DoneOrError>(std::string_view(R"([null,"chunk_not_found"])"));
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->error, "chunk_not_found");
}

TEST(ExchangeRecords, VaultMetaResponseCarriesTheBundleObject) {
  auto meta = json::record_decode<VaultMetaResponse>(std::string_view(
      R"({"bundle":{"vault_id":"v","salt":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"m_cost":1,"t_cost":2,)"
      R"("parallelism":3,"check_value":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,)"
      R"(27,28,29,30,31]}})"));
  ASSERT_TRUE(meta.ok()) << meta.error().to_string();
  EXPECT_EQ(meta->bundle.vault_id, "v");
  // The bundle must be a nested object here; the kstjoin1: text form is not unpacked.
  EXPECT_THAT(failure<VaultMetaResponse>(R"({"bundle":"kstjoin1:abc"})"), HasSubstr("struct JoinBundle"));
  EXPECT_THAT(failure<std::vector<TrustedDevice>>("{}"), HasSubstr("a sequence"));
}

TEST(ExchangeRecords, TrustNoticeAndSelfHealKinds) {
  const VaultTrustNotice n{"no_proof", "Say \"hi\""};
  EXPECT_EQ(json::record_encode(n), R"({"kind":"no_proof","text":"Say \"hi\""})");

  // Each kind must survive the trip to text and back.
  for (SelfHealKind k :
       {SelfHealKind::kVaultEntry, SelfHealKind::kIdentity, SelfHealKind::kDeviceListBackup, SelfHealKind::kDedupe}) {
    EXPECT_EQ(selfheal_kind_parse(selfheal_kind_text(k)), k);
  }
  EXPECT_EQ(selfheal_kind_text(SelfHealKind::kDeviceListBackup), "device_list_backup");
  // Parsing is exact: a capital letter, a trailing space or an empty text gives no kind.
  EXPECT_FALSE(selfheal_kind_parse("Identity"));
  EXPECT_FALSE(selfheal_kind_parse("identity "));
  EXPECT_FALSE(selfheal_kind_parse(""));
}

}  // namespace
}  // namespace kst::vault
