/*
 * Checks the client's side of the internet relay: the size bucket announced for a file, the
 * sentence that stands for a refusal, the limit on the length of an answer, and the exact request
 * sent. Answers come from a scripted local account server, and that test is skipped where the
 * server cannot start.
 */
#include "desktop/shared_files/relay_client.hpp"

#include <gtest/gtest.h>

#include "tests/support/account_server.hpp"

namespace kst::desktop::shared_files {
namespace {

TEST(SharedFilesRelay, SizeBucketOfAnAnnouncedFile) {
  // Pairs of file size and bucket. The bucket is more than the size rounded up: 65,520 still fits
  // 65,536, but 65,536 itself goes to 131,072, and 1,048,576 goes to 1,114,112, which is seventeen
  // steps of 65,536. An empty file takes one full step.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 65'536}, {1, 65'536}, {65'520, 65'536}, {65'536, 131'072}, {1'048'576, 1'114'112}};
  for (const auto& [size, bucket] : cases) EXPECT_EQ(relay_size_bucket(size), bucket) << size;
}

TEST(SharedFilesRelay, AnswersAndRefusalsAsTheirSentences) {
  auto server = test::AccountServer::start();
  if (!server) GTEST_SKIP() << "the stand-in account server cannot run here";
  storage::HttpOptions http;
  http.ca_file = server->ca_file().string();
  // The two slashes added here must be gone from api_base, as the next check shows.
  const RelayCredentials relay = relay_credentials(server->base_url() + "//", "token-x", http);
  EXPECT_EQ(relay.api_base, server->base_url());
  // A JSON string of exactly kRelayAnswerMax bytes, the two quotes included. It is still accepted;
  // the row that adds one space is refused for length, although it would parse.
  const std::string cap_body = "\"" + std::string(kRelayAnswerMax - 2, 'a') + "\"";
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: parsed
  };
  // The statuses 401 and 500 share the general sentence that an unreachable server also gets at
  // the end of this test.
  const Case cases[] = {
      {404, "{}", "Internet sharing needs the updated Kestralon server and shared-files migration."},
      {503, "{}", "Internet sharing needs the updated Kestralon server and shared-files migration."},
      {413, "{}", "The file exceeds the internet relay limit. Download it over LAN or choose a smaller file."},
      {429, "{}", "Internet sharing is temporarily rate limited. Try again shortly."},
      {401, "{}", "The internet sharing service could not be reached or refused this request."},
      {500, "{}", "The internet sharing service could not be reached or refused this request."},
      {200, "not json", "The sharing service returned an invalid response."},
      {200, cap_body, ""},
      {200, cap_body + " ", "The sharing response is too large."},
      {200, R"({"other":1})", ""},
  };
  for (const Case& c : cases) {
    server->script("/shared_files", c.status, c.body);
    auto answer = shared_files_relay_post(relay, json::Object{{"action", "poll"}});
    EXPECT_EQ(answer.ok() ? std::string() : answer.error().message(), c.want) << c.status << " " << c.body.size();
  }
  server->unscript("/shared_files");
  // The body: the action with its keys in ascending order, the device token as bearer.
  server->clear_requests();
  (void)shared_files_relay_post(relay, json::Object{{"id", "abc"}, {"action", "response"}});
  const auto sent = server->requests_to("/shared_files");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"action":"response","id":"abc"})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-x");
  // A port where no server is expected, so the connection itself fails and there is no status to
  // translate.
  const RelayCredentials unreachable = relay_credentials("https://127.0.0.1:1", "t", http);
  EXPECT_EQ(shared_files_relay_post(unreachable, json::Object{{"action", "poll"}}).error().message(),
            "The internet sharing service could not be reached or refused this request.");
}

}  // namespace
}  // namespace kst::desktop::shared_files
