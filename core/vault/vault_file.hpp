#pragma once
// The text of `vault.json`: the pretty writer every vault writer uses and the strict readers.
// A reader of `vault.json` decodes the version probe first and the record decoder only when the
// probe names the version it wants (see vault_storage.hpp).

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/vault/vault_records.hpp"

namespace kst::vault {

// Pretty JSON, two-space indent, no line break after the final brace.
Bytes vault_file_v3_serialize(const VaultFileV3& vault);
Bytes vault_file_v2_serialize(const VaultFile& vault);

// Pure decoders over a whole text. A failure carries the JSON reader's description, which callers
// drop in favour of their own error. Neither record decoder looks at `v`.
Result<std::uint32_t> vault_version_parse(ByteView bytes);
Result<VaultFileV3> vault_file_v3_parse(ByteView bytes);
Result<VaultFile> vault_file_v2_parse(ByteView bytes);

}  // namespace kst::vault
