#include "desktop/pairing/address_order.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::pairing {
namespace {

TEST(FoundAddressOrder, IPv4FirstThenByValueInStandardFormAndNonAddressesLast) {
  EXPECT_EQ(ip_texts_sorted({"fe80::1", "host", "192.168.1.20", "10.0.0.9", "2001:db8:0:0::1", "192.168.1.3"}),
            (std::vector<std::string>{"10.0.0.9", "192.168.1.3", "192.168.1.20", "2001:db8::1", "fe80::1", "host"}));
}

}  // namespace
}  // namespace kst::desktop::pairing
