// vault.json, the local backup, join bundles and the peers' small answers over arbitrary bytes:
// never crash, never leak, and whatever reads writes back to text that reads the same.
#include <cstdint>
#include <cstdlib>

#include "core/json/record.hpp"
#include "core/vault/exchange_records.hpp"
#include "core/vault/join_bundle.hpp"
#include "core/vault/key_history.hpp"
#include "core/vault/vault_file.hpp"
#include "core/vault/vault_storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kst::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kst::vault::vault_classify(kst::Bytes(bytes.begin(), bytes.end()));
  (void)kst::vault::vault_file_v2_parse(bytes);
  if (auto v = kst::vault::vault_file_v3_parse(bytes)) {
    const kst::Bytes again = kst::vault::vault_file_v3_serialize(*v);
    auto back = kst::vault::vault_file_v3_parse(again);
    if (!back || !(*back == *v)) std::abort();
    (void)kst::vault::vault_key_history_open(*v, kst::crypto::Key32{});
  }
  (void)kst::vault::join_bundle_parse(text);
  (void)kst::json::record_decode<kst::vault::VaultMetaResponse>(text);
  (void)kst::json::record_decode<kst::vault::DoneOrError>(text);
  return 0;
}
