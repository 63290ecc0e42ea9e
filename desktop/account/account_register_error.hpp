#pragma once
// The sentence the sign-up page shows for a failed account creation.

#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::account {

// The server's three known refusal codes (compared exactly), its own refusal message unchanged,
// a generic sentence for any other server text, and for everything else (no answer, a transport
// failure) "Could not reach <host>. ..." with the host of `api_base`, the configured server.
std::string account_register_error_text(const Error& err, std::string_view api_base);

// The host of a base address: no scheme, user info, port or path; the address itself when it
// names no host.
std::string account_server_host(std::string_view api_base);

}  // namespace kst::desktop::account
