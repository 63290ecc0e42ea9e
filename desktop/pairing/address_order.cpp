/*
 * Sorts address texts by parsed value instead of by spelling: each text becomes a key of family,
 * bytes and text, the keys are sorted, and their texts are returned.
 */
#include "desktop/pairing/address_order.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace kst::desktop::pairing {
namespace {

struct AddressKey {
  int family_rank = 2;  // 0 IPv4, 1 IPv6, 2 not an address
  std::array<unsigned char, 16> bytes{};
  std::string text;
};

AddressKey address_key(const std::string& text) {
  AddressKey k;
  k.text = text;
  std::array<char, INET6_ADDRSTRLEN> buf{};
  if (inet_pton(AF_INET, text.c_str(), k.bytes.data()) == 1) {
    k.family_rank = 0;
    // The text is rewritten from the parsed bytes, so FE80:0::1 comes back as fe80::1; a
    // non-address keeps its spelling.
    if (inet_ntop(AF_INET, k.bytes.data(), buf.data(), buf.size())) k.text = buf.data();
  } else if (inet_pton(AF_INET6, text.c_str(), k.bytes.data()) == 1) {
    k.family_rank = 1;
    if (inet_ntop(AF_INET6, k.bytes.data(), buf.data(), buf.size())) k.text = buf.data();
  }
  return k;
}

}  // namespace

std::vector<std::string> ip_texts_sorted(const std::vector<std::string>& addresses) {
  std::vector<AddressKey> keys;
  for (const auto& a : addresses) keys.push_back(address_key(a));
  std::sort(keys.begin(), keys.end(), [](const AddressKey& a, const AddressKey& b) {
    return std::tie(a.family_rank, a.bytes, a.text) < std::tie(b.family_rank, b.bytes, b.text);
  });
  std::vector<std::string> out;
  for (auto& k : keys) out.push_back(std::move(k.text));
  return out;
}

}  // namespace kst::desktop::pairing
