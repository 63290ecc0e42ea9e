#include "desktop/account/account_register_error.hpp"

#include "core/error/core_error.hpp"

namespace kst::desktop::account {

std::string account_server_host(std::string_view api_base) {
  std::string_view rest = api_base;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // User info never reaches a sentence.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    if (const auto close = rest.find(']'); close != std::string_view::npos) rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return rest.empty() ? std::string(api_base) : std::string(rest);
}

std::string account_register_error_text(const Error& err, std::string_view api_base) {
  if (const CoreError* core = as_core_error(err)) {
    if (core->code == CoreErrorCode::kApi) {
      if (core->text == "rate_limited") return "Please wait a moment and try again.";
      if (core->text == "invalid_email") return "That email looks invalid.";
      if (core->text == "weak_password")
        return "Use 10 or more characters with upper and lowercase letters, a number and a symbol, and avoid common "
               "passwords.";
      return "Could not create the account. Please try again.";
    }
    if (core->code == CoreErrorCode::kApiRejected) return core->text2;
  }
  return "Could not reach " + account_server_host(api_base) + ". Check your connection and try again.";
}

}  // namespace kst::desktop::account
