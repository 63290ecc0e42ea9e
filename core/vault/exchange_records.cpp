#include "core/vault/exchange_records.hpp"

#include <fmt/format.h>

#include <array>

namespace kst::vault {

namespace {

constexpr std::array<std::string_view, 4> kSelfHealWords = {"vault_entry", "identity", "device_list_backup", "dedupe"};

// A quoted debug text: quote, backslash and control characters escaped.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string vault_trust_notice_debug(const VaultTrustNotice& notice) {
  std::string out = "VaultTrustNotice { kind: ";
  append_quoted(out, notice.kind);
  out += ", text: ";
  append_quoted(out, notice.text);
  out += " }";
  return out;
}

std::string_view selfheal_kind_text(SelfHealKind kind) { return kSelfHealWords[static_cast<std::size_t>(kind)]; }

std::optional<SelfHealKind> selfheal_kind_parse(std::string_view text) {
  for (std::size_t i = 0; i < kSelfHealWords.size(); ++i) {
    if (kSelfHealWords[i] == text) return static_cast<SelfHealKind>(i);
  }
  return std::nullopt;
}

}  // namespace kst::vault
