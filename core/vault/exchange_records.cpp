/*
 * Describes small answer records to the JSON codec and translates self-heal kinds to words and
 * back. Each record function takes an unnamed pointer that is never read: its type alone selects
 * the overload.
 */
#include "core/vault/exchange_records.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"

namespace kst::vault {

namespace {

// The order must follow `SelfHealKind`, because the enum value is the index in both directions. A
// new kind needs its word at the same position and a larger array size.
constexpr std::array<std::string_view, 4> kSelfHealWords = {"vault_entry", "identity", "device_list_backup", "dedupe"};

}  // namespace

// `kind` must be a declared enumerator, as its value is used as the index directly.
std::string_view selfheal_kind_text(SelfHealKind kind) { return kSelfHealWords[static_cast<std::size_t>(kind)]; }

std::optional<SelfHealKind> selfheal_kind_parse(std::string_view text) {
  for (std::size_t i = 0; i < kSelfHealWords.size(); ++i) {
    // The position is the kind: "dedupe" is found at 3, which is `kDedupe`.
    if (kSelfHealWords[i] == text) return static_cast<SelfHealKind>(i);
  }
  return std::nullopt;
}

}  // namespace kst::vault

namespace kst::vault {

json::RecordSpec kst_record(const VaultMetaResponse*) {
  using namespace kst::json;
  return record("VaultMetaResponse", field("bundle", &VaultMetaResponse::bundle));
}

json::RecordSpec kst_record(const GetByNameResponse*) {
  using namespace kst::json;
  // The quoted names are part of the format shared with the sender. A C++ member can be renamed
  // freely, its quoted name cannot.
  return record("GetByNameResponse", field("found", &GetByNameResponse::found),
                field("size", &GetByNameResponse::size));
}

json::RecordSpec kst_record(const DoneOrError*) {
  using namespace kst::json;
  // Both members are optional, so an answer without `done` stays distinct from one saying false.
  return record("DoneOrError", field("done", &DoneOrError::done), field("error", &DoneOrError::error));
}

json::RecordSpec kst_record(const OkResponse*) {
  using namespace kst::json;
  return record("OkResponse", field("ok", &OkResponse::ok));
}

json::RecordSpec kst_record(const VaultTrustNotice*) {
  using namespace kst::json;
  return record("VaultTrustNotice", field("kind", &VaultTrustNotice::kind), field("text", &VaultTrustNotice::text));
}

}  // namespace kst::vault
