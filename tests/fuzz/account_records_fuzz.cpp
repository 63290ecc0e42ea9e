// The account server's answer records over arbitrary bytes, the first byte choosing the record:
// never crash, never leak, and a record that reads writes back to JSON that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"

namespace {

template <class T>
void account_record_round_trip(std::string_view body) {
  auto first = kst::account::api_decode<T>(body, false);
  // Input that does not decode is an ordinary result, not a finding.
  if (!first.ok()) return;
  auto again = kst::json::record_decode<T>(kst::json::record_encode(*first));
  // Records are compared, not texts, because the input may differ from the encoder's output in
  // spacing or key order. The abort is what makes the fuzzer report a mismatch.
  if (!again.ok() || !(*again == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no record to choose, and size - 1 would wrap round to a huge
  // length.
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace kst::account;
  // Remainder 12 falls to the default: byte 25 picks HelperTicketBody, byte 26 LoginResponse
  // again. A new record needs a larger divisor, which changes what saved inputs select.
  switch (data[0] % 13) {
    case 0:
      account_record_round_trip<LoginResponse>(body);
      break;
    case 1:
      account_record_round_trip<LinkStartResponse>(body);
      break;
    case 2:
      account_record_round_trip<LinkedDevice>(body);
      break;
    case 3:
      account_record_round_trip<OwnDevicesResponse>(body);
      break;
    case 4:
      account_record_round_trip<OkResponse>(body);
      break;
    case 5:
      account_record_round_trip<PollResponse>(body);
      break;
    case 6:
      account_record_round_trip<ShareCreateResp>(body);
      break;
    case 7:
      account_record_round_trip<ShareListResponse>(body);
      break;
    case 8:
      account_record_round_trip<Usage>(body);
      break;
    case 9:
      account_record_round_trip<UsageDetailResp>(body);
      break;
    case 10:
      account_record_round_trip<LookupResponse>(body);
      break;
    case 11:
      account_record_round_trip<OfferSendResponse>(body);
      break;
    default:
      account_record_round_trip<HelperTicketBody>(body);
      break;
  }
  return 0;
}
