/*
 * Exercises the requesting side of folder sharing: how long a request of a given kind stays valid,
 * that ids are fresh, and what a LAN exchange accepts as an answer. The host fixture makes genuine
 * sealed answers, which are framed into an in-memory stream standing in for the connection, so no
 * socket is opened. That stream also records what the client writes, so one exchange can be
 * checked in both directions.
 */
#include "desktop/shared_files/client_requests.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/lan/frame.hpp"
#include "core/testing/buffer_byte_stream.hpp"
#include "tests/desktop/shared_files/host_fixture.hpp"

namespace kst::desktop::shared_files {
namespace {

using namespace host_fixture;

// Wraps the payload in LAN framing, so a test can feed it to a stream as if it had arrived from
// the peer.
Bytes frame_of(std::string_view payload) {
  BufferByteStream out;
  EXPECT_TRUE(lan::write_frame(out, as_bytes(payload)).ok());
  return out.written;
}

TEST(ClientRequests, TimeToLiveOfEachKindAndFreshIds) {
  EXPECT_EQ(request_ttl(sf::Request{sf::FetchRequest{}}), 900u);
  EXPECT_EQ(request_ttl(sf::Request{sf::SetEnabledRequest{}}), 30u);
  EXPECT_EQ(request_ttl(sf::Request{sf::StatusRequest{}}), 120u);
  EXPECT_EQ(request_ttl(sf::Request{sf::CatalogRequest{}}), 120u);
  auto a = new_request_id();
  auto b = new_request_id();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(sf::is_request_id(*a));
  EXPECT_NE(*a, *b);
}

TEST(ClientRequests, LanExchangeChecksTheAnswerBeforeOpeningIt) {
  Host h;
  const sf::SharedFilesEnvelope asked = h.ask(sf::Request{sf::StatusRequest{}});
  // Same content as the first request but a different id, because ask() numbers its requests; the
  // answer to it is genuine yet belongs to another question.
  const sf::SharedFilesEnvelope other = h.ask(sf::Request{sf::StatusRequest{}});
  auto answer = shared_files_host_handle(h.context, asked, false);
  auto other_answer = shared_files_host_handle(h.context, other, false);
  ASSERT_TRUE(answer.ok() && other_answer.ok());

  const Bytes good = frame_of(sf::envelope_serialize(answer->reply));
  BufferByteStream connection(good);
  auto opened = shared_files_lan_exchange(connection, h.client_keys(), asked, kHostNow);
  ASSERT_TRUE(opened.ok()) << error_text(opened);
  EXPECT_TRUE(std::holds_alternative<sf::StatusResponse>(opened->value));
  BufferByteStream sent(connection.written);
  EXPECT_EQ(to_string(*lan::read_frame(sent, 1 << 20)), sf::envelope_serialize(asked));

  struct Case {
    const char* what;
    Bytes input;
    std::string error;
  };
  const Case cases[] = {
      {"no answer", {}, "The LAN connection ended before acknowledgment. Refresh the host state before retrying."},
      {"not an envelope", frame_of("{}"), "The device returned an invalid sharing response."},
      {"another request's answer", frame_of(sf::envelope_serialize(other_answer->reply)),
       "The sharing response does not match the request."},
  };
  for (const Case& c : cases) {
    // Reading uses up a stream, so a case gets its own, while the request stays the same.
    BufferByteStream s(c.input);
    EXPECT_EQ(error_text(shared_files_lan_exchange(s, h.client_keys(), asked, kHostNow)), c.error) << c.what;
  }
  // The bytes accepted above are refused one second past the request's expiry, so the time passed
  // in decides here, not the content.
  BufferByteStream late(good);
  EXPECT_EQ(error_text(shared_files_lan_exchange(late, h.client_keys(), asked, asked.expires + 1)),
            "Invalid or expired sharing message.");
}

}  // namespace
}  // namespace kst::desktop::shared_files
