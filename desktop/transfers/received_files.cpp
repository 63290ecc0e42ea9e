#include "desktop/transfers/received_files.hpp"

#include <system_error>

namespace kst::desktop::transfers {

namespace {

std::optional<std::filesystem::path> canonical_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  if (ec || !std::filesystem::is_regular_file(c, ec)) return std::nullopt;
  return c;
}

}  // namespace

Result<std::filesystem::path> received_path_check(const TransferBook& book, std::string_view path,
                                                  const std::vector<std::string>& also_saved) {
  if (path.empty()) return Error(std::string(kFileNoLongerAvailable));
  const auto wanted = canonical_file(std::filesystem::path(path));
  if (!wanted) return Error(std::string(kFileNoLongerAvailable));
  for (const auto& p : also_saved)
    if (auto known = canonical_file(p); known && *known == *wanted) return *wanted;
  for (const auto& t : book.entries()) {
    if (t.direction != kDirectionReceive || !t.path) continue;
    if (auto recorded = canonical_file(*t.path); recorded && *recorded == *wanted) return *wanted;
  }
  if (auto db = book.store()) {
    auto known = db->saved_path_recorded(path);
    if (known.ok() && *known) return *wanted;
  }
  return Error(std::string(kFileNoLongerAvailable));
}

std::map<std::string, bool> transfers_saved_file_presence(const std::vector<TransferRow>& rows) {
  std::map<std::string, bool> out;
  for (const auto& r : rows) {
    if (!r.saved_path) continue;
    std::error_code ec;
    const bool present = std::filesystem::exists(std::filesystem::path(*r.saved_path), ec) && !ec;
    out.insert_or_assign(r.transfer_id, present);
  }
  return out;
}

}  // namespace kst::desktop::transfers
