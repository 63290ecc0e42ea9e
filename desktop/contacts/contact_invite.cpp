#include "desktop/contacts/contact_invite.hpp"

namespace kst::desktop::contacts {

std::string invite_percent_encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string contact_invite_mailto(std::string_view email, std::string_view home_page) {
  const std::string body =
      "Hi,\n\nI use Kestralon to send files securely between devices,\n"
      "end-to-end encrypted. I'd like to be able to send files to you.\n\nGet it here: " +
      std::string(home_page) + "\n\nSet up an account with this email address (" + std::string(email) +
      ") and I'll be\nable to send you files.\n\nThanks!";
  return "mailto:" + invite_percent_encode(email, "@") + "?subject=" + invite_percent_encode(kInviteSubject) +
         "&body=" + invite_percent_encode(body);
}

}  // namespace kst::desktop::contacts
