#include "core/vault/exchange_records.hpp"

#include <fmt/format.h>

#include <array>

#include "core/error/core_error.hpp"

namespace kst::vault {

namespace {

constexpr std::array<std::string_view, 4> kSelfHealWords = {"vault_entry", "identity", "device_list_backup", "dedupe"};

}  // namespace

std::string_view selfheal_kind_text(SelfHealKind kind) { return kSelfHealWords[static_cast<std::size_t>(kind)]; }

std::optional<SelfHealKind> selfheal_kind_parse(std::string_view text) {
  for (std::size_t i = 0; i < kSelfHealWords.size(); ++i) {
    if (kSelfHealWords[i] == text) return static_cast<SelfHealKind>(i);
  }
  return std::nullopt;
}

}  // namespace kst::vault
