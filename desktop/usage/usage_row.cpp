#include "desktop/usage/usage_row.hpp"

#include "core/json/record.hpp"

namespace kst::desktop::usage {

Result<std::vector<UsageRow>> usage_rows_deserialize(std::string_view payload) {
  return json::record_decode<std::vector<UsageRow>>(payload);
}

std::string usage_rows_serialize(const std::vector<UsageRow>& rows) { return json::record_encode(rows); }

}  // namespace kst::desktop::usage
