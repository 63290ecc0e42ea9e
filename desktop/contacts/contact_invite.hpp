#pragma once
// The e-mail invitation for someone not reachable on the account server yet: a mailto link that
// the user's mail program opens with the address, subject and body filled in.

#include <string>
#include <string_view>

namespace kst::desktop::contacts {

inline constexpr std::string_view kInviteSubject = "Let's share files with Kestralon";

// "mailto:<address>?subject=<subject>&body=<body>"; the address keeps its "@".
std::string contact_invite_mailto(std::string_view email, std::string_view home_page);

}  // namespace kst::desktop::contacts
