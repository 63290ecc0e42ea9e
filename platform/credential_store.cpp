#include "platform/credential_store.hpp"

#include "core/base/utf8.hpp"

namespace kst::platform {

bool credential_name_acceptable(std::string_view name) {
  return !name.empty() && name.size() <= kCredentialNameMax && name.find('\0') == std::string_view::npos &&
         utf8::valid(name);
}

bool credential_text_acceptable(std::string_view text) { return utf8::valid(text); }

Status credential_check_names(std::string_view service, std::string_view name) {
  if (!credential_name_acceptable(service) || !credential_name_acceptable(name))
    return platform_error(PlatformFault::kInvalid, "invalid credential name");
  return ok_status();
}

}  // namespace kst::platform
