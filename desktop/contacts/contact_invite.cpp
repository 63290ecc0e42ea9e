/*
 * Builds the invitation text in plain form and then percent-encodes each part of the mailto link
 * separately. Encoding last keeps line breaks, spaces and "&" inside the values from being read as
 * link syntax.
 */
#include "desktop/contacts/contact_invite.hpp"

#include "core/base/encoding.hpp"

namespace kst::desktop::contacts {

std::string contact_invite_mailto(std::string_view email, std::string_view home_page) {
  const std::string body =
      "Hi,\n\nI use Kestralon to send files securely between devices,\n"
      "end-to-end encrypted. I'd like to be able to send files to you.\n\nGet it here: " +
      std::string(home_page) + "\n\nSet up an account with this email address (" + std::string(email) +
      ") and I'll be\nable to send you files.\n\nThanks!";
  return "mailto:" + url_percent_encode(email, "@") + "?subject=" + url_percent_encode(kInviteSubject) +
         "&body=" + url_percent_encode(body);
}

}  // namespace kst::desktop::contacts
