// The file-send, relay, share-link and usage calls against the stand-in account server: the bodies
// they send and the statuses each maps to its own error.

#include <gtest/gtest.h>

#include "core/account/share_usage_endpoints.hpp"
#include "core/account/transfer_endpoints.hpp"
#include "core/error/core_error.hpp"
#include "tests/support/account_server_suite.hpp"

namespace kst::account {
namespace {

// Each test scripts the server's reply for a path, makes the call, then checks the result or the
// request the server recorded. The helpers build a new object on every call, so no test inherits
// sequence marks from an earlier transport.
class TransferShareEndpoints : public test::AccountServerSuite {
 protected:
  static ApiClient client() {
    storage::HttpOptions http;
    http.ca_file = srv().ca_file().string();
    return api_client_new(srv().base_url(), http);
  }
  // The relay calls update highest_put and highest_got on the transport they are given, so callers
  // keep this in a named variable instead of passing a temporary.
  static RelayTransport relay() { return RelayTransport{client(), "tok", "tr1", {}, {}}; }
};

std::string status_text(const Status& s) { return s.ok() ? "ok" : s.error().message(); }
// Drops the value of a successful result and keeps only "ok"; a test that cares about the value
// has to look at the result itself.
template <class T>
std::string status_text(const Result<T>& r) {
  return r.ok() ? "ok" : r.error().message();
}

// path does two jobs: it names the endpoint to script and selects the call made in the loop. want
// is the error text, "ok", or for /relay_get the name of the kind.
struct MappingRow {
  std::string path;
  int status;
  std::string body;
  std::string want;
};

TEST_F(TransferShareEndpoints, EachCallMapsItsStatuses) {
  const ApiClient c = client();
  // The size here is 10, so the 1048576 in the expected 413 text can only come from the reply's
  // cap.
  const OfferSend offer{"to@x", {{"d1", "m1"}}, "m", 10, "tr1"};
  // The same status means different things per call: 429 stays generic for /offer_send but is the
  // quota error for /share_create. An error code without a text of its own is passed on ("api:
  // other"), and a body that is not JSON falls back to the number ("api: http 422"). A missing or
  // negative cap reads as 0. Link ids fail at 15 characters, with a capital or with an 8. A 404 on
  // revoke or cancel counts as success, so repeating either does no harm. For /relay_get, done
  // wins over an error in the same body.
  const std::vector<MappingRow> rows = {
      {"/offer_send", 200, R"({"ok":false})", "ok"},
      {"/offer_send", 200, R"({"status":"busy"})", "recipient is not available to receive files"},
      {"/offer_send", 409, R"({"error":"dup"})", "a transfer with this id already exists"},
      {"/offer_send", 422, R"({"error":"no_device"})", "recipient has not linked a device yet"},
      {"/offer_send", 422, R"({"error":"other"})", "api: other"},
      {"/offer_send", 422, "plain text", "api: http 422"},
      {"/offer_send", 413, R"({"cap":1048576})", "file exceeds the relay's transfer size cap of 1048576 bytes"},
      {"/offer_send", 429, "", "api: http 429"},
      {"/offer_send", 429, R"({"error":"slow_down"})", "api: slow_down"},
      {"/share_create", 413, R"({"cap":1048576})", "file exceeds the relay's transfer size cap of 1048576 bytes"},
      {"/share_create", 413, R"({"cap":-1})", "file exceeds the relay's transfer size cap of 0 bytes"},
      {"/share_create", 413, "", "file exceeds the relay's transfer size cap of 0 bytes"},
      {"/share_create", 429, R"({"error":"x"})", "file transfer quota or rate limit exceeded"},
      {"/share_create", 200, R"({"link_id":"abcdefghijklmnop","transfer_id":"t","expires_at":1})", "ok"},
      {"/share_create", 200, R"({"link_id":"abcdefghijklmno","transfer_id":"t","expires_at":1})",
       "api: bad response: malformed link id"},
      {"/share_create", 200, R"({"link_id":"abcdefghijklmnoP","transfer_id":"t","expires_at":1})",
       "api: bad response: malformed link id"},
      {"/share_create", 200, R"({"link_id":"abcdefghijklmno8","transfer_id":"t","expires_at":1})",
       "api: bad response: malformed link id"},
      {"/share_revoke", 404, "", "ok"},
      {"/share_revoke", 429, "", "file transfer quota or rate limit exceeded"},
      {"/transfer_cancel", 404, "", "ok"},
      {"/transfer_cancel", 500, "", "api: http 500"},
      {"/relay_put", 404, "", "file transfer not found on relay"},
      {"/relay_put", 413, "", "file transfer chunk exceeds the relay's size limit"},
      {"/relay_put", 429, "", "file transfer quota or rate limit exceeded"},
      {"/relay_put", 507, "", "relay storage is full"},
      {"/relay_put", 500, R"({"error":"x"})", "file transfer transport error: x"},
      {"/relay_get", 404, R"({"error":"chunk_not_found"})", "NotFound"},
      {"/relay_get", 404, "", "file transfer not found on relay"},
      {"/relay_get", 200, R"({"done":true,"error":"chunk_not_found"})", "Done"},
      {"/relay_get", 200, R"({"error":"chunk_not_found"})", "NotFound"},
      {"/relay_get", 200, R"({})", "file transfer transport error: relay_get: unrecognized response"},
  };
  for (const auto& row : rows) {
    srv().script(row.path, row.status, row.body);
    // Stays empty if no branch below knows the path, and since no row wants an empty text, a
    // mistyped path fails instead of passing unnoticed.
    std::string got;
    if (row.path == "/offer_send") got = status_text(api_offer_send(c, "tok", offer));
    if (row.path == "/share_create") got = status_text(api_share_create(c, "tok", "m", 65536, 60, std::nullopt));
    if (row.path == "/share_revoke") got = status_text(api_share_revoke(c, "tok", "abcdefghijklmnop"));
    if (row.path == "/transfer_cancel") got = status_text(api_transfer_cancel(c, "tok", "tr1"));
    if (row.path == "/relay_put") {
      auto t = relay();
      // An empty chunk is enough, because the outcome under test depends on the scripted reply
      // alone.
      got = status_text(api_relay_put(t, 1, ByteView()));
    }
    if (row.path == "/relay_get") {
      auto t = relay();
      const auto g = api_relay_get(t, 1);
      // A chunk that is not there yet is a successful result with its own kind, not an error, so
      // the kind has to be spelled out to tell it from Done.
      got = !g.ok()                              ? g.error().message()
            : g->kind == RelayGetKind::kDone     ? "Done"
            : g->kind == RelayGetKind::kNotFound ? "NotFound"
                                                 : "Chunk";
    }
    EXPECT_EQ(got, row.want) << row.path << " " << row.status << " " << row.body;
    // Takes the canned reply away again, so it cannot answer a later call to the same path.
    srv().unscript(row.path);
  }
}

TEST_F(TransferShareEndpoints, BodiesGoOutSorted) {
  const ApiClient c = client();
  // The /share_create reply needs a well-formed link id because the call parses it; for the
  // candidates and usage calls an empty object will do.
  srv().script("/offer_send", 200, R"({"ok":true})");
  srv().script("/share_create", 200, R"({"link_id":"abcdefghijklmnop","transfer_id":"t","expires_at":1})");
  srv().script("/signal_candidates", 200, "{}");
  srv().script("/usage_report", 200, "{}");
  ASSERT_TRUE(api_offer_send(c, "tok", {"to@x", {{"d1", "m1"}, {"d2", "m2"}}, "m", 10, "tr1"}).ok());
  ASSERT_TRUE(api_share_create(c, "tok", "m", 65536, 60, std::nullopt).ok());
  ASSERT_TRUE(api_share_create(c, "tok", "m", 65536, 60, 3u).ok());
  ASSERT_TRUE(api_signal_candidates(c, "tok", "tr1", {{CandidateKind::kSrflx, "1.2.3.4", 5}}).ok());
  // An empty report still sends a request, which is why six are expected below.
  ASSERT_TRUE(api_usage_report(c, "tok", {}).ok());
  ASSERT_TRUE(api_usage_report(c, "tok", {{-3, "file", "lan", "out", 7, 1, 9}}).ok());
  // Requests are listed in the order the calls were made, so all[n] belongs to the n-th call
  // above, counted from 0.
  const auto all = srv().requests();
  ASSERT_EQ(all.size(), 6u);
  // Keys go out in alphabetical order at each level, whatever the order of the struct's fields, so
  // whole bodies can be compared as text.
  EXPECT_EQ(all[0].body,
            R"({"sealed_manifest":"m","sealed_manifests":[{"device_id":"d1","sealed_manifest":"m1"},)"
            R"({"device_id":"d2","sealed_manifest":"m2"}],"size":10,"to_email":"to@x","transfer_id":"tr1"})");
  // Without a download limit the key is sent as null, not left out.
  EXPECT_EQ(all[1].body, R"({"expires_in":60,"max_downloads":null,"sealed_manifest":"m","size_bucket":65536})");
  EXPECT_EQ(all[2].body, R"({"expires_in":60,"max_downloads":3,"sealed_manifest":"m","size_bucket":65536})");
  EXPECT_EQ(all[3].body, R"({"candidates":[{"ip":"1.2.3.4","kind":"srflx","port":5}],"transfer_id":"tr1"})");
  EXPECT_EQ(all[4].body, R"({"rows":[]})");
  // A negative day goes out unchanged.
  EXPECT_EQ(all[5].body, R"({"rows":[{"bytes":7,"category":"file","count":1,"day":-3,"direction":"out",)"
                         R"("reported_at":9,"transport":"lan"}]})");
  for (const auto& p : {"/offer_send", "/share_create", "/signal_candidates", "/usage_report"}) srv().unscript(p);
}

TEST_F(TransferShareEndpoints, RelayChunks) {
  auto t = relay();
  // One byte over the limit: the call refuses it by itself, and the empty request list below shows
  // that nothing was sent.
  const Bytes too_big(kRelayChunkMax + 1, 1);
  EXPECT_EQ(status_text(api_relay_put(t, 1, too_big)), "file transfer chunk exceeds the relay's size limit");
  EXPECT_TRUE(srv().requests().empty());
  srv().script("/relay_put", 200, "");
  // Sent out of order on purpose: the last put is 2, yet highest_put must read 3, so it keeps the
  // maximum and not the latest.
  for (std::uint64_t seq : {3, 1, 2}) ASSERT_TRUE(api_relay_put(t, seq, ByteView(too_big).first(4)).ok());
  EXPECT_EQ(t.highest_put, 3u);
  const auto puts = srv().requests();
  ASSERT_EQ(puts.size(), 3u);
  // The chunk travels as raw bytes, with its sequence number and transfer id in headers and no
  // Content-Type.
  EXPECT_EQ(puts[0].body, std::string(4, '\x01'));
  EXPECT_EQ(puts[0].header("X-Seq"), "3");
  EXPECT_EQ(puts[0].header("X-Transfer-Id"), "tr1");
  EXPECT_FALSE(puts[0].header("Content-Type"));
  srv().unscript("/relay_put");

  // A parameter after the media type does not stop the body from being taken as chunk bytes.
  srv().script("/relay_get", 200, "abc", "application/octet-stream; charset=binary");
  auto chunk = api_relay_get(t, 7);
  ASSERT_TRUE(chunk.ok());
  EXPECT_EQ(chunk->kind, RelayGetKind::kChunk);
  EXPECT_EQ(chunk->chunk, Bytes({'a', 'b', 'c'}));
  EXPECT_EQ(t.highest_got, 7u);
  // Under this capitalised media type the JSON body is read as the end marker, not handed back as
  // chunk bytes.
  srv().script("/relay_get", 200, R"({"done":true})", "Application/Octet-Stream");
  EXPECT_EQ(api_relay_get(t, 8)->kind, RelayGetKind::kDone);
  srv().unscript("/relay_get");
}

TEST_F(TransferShareEndpoints, FinalizeAndListAndUsage) {
  const ApiClient c = client();
  // A 409 here is an answer, not an error, so the result can be dereferenced. Its body decides the
  // kind: already finalized, or chunks missing, with the count when given; an empty body also
  // means missing. Scripting a path again replaces its reply.
  srv().script("/share_finalize", 409, R"({"error":"already_finalized"})");
  EXPECT_EQ(api_share_finalize(c, "t", "l", 2)->kind, FinalizeKind::kAlreadyFinalized);
  srv().script("/share_finalize", 409, R"({"missing":4})");
  EXPECT_EQ(api_share_finalize(c, "t", "l", 2)->missing, 4u);
  srv().script("/share_finalize", 409, "");
  EXPECT_EQ(api_share_finalize(c, "t", "l", 2)->kind, FinalizeKind::kMissing);
  srv().unscript("/share_finalize");

  // The first link is valid and the second has a capitalised id: one bad id fails the whole list.
  srv().script("/share_list", 200,
               R"({"links":[{"id":"abcdefghijklmnop","status":"s","size_bucket":1,"created_at":2,"expires_at":3},)"
               R"({"id":"ABCDEFGHIJKLMNOP","status":"s","size_bucket":1,"created_at":2,"expires_at":3}]})");
  EXPECT_EQ(status_text(api_share_list(c, "t")), "api: bad response: malformed link id");
  srv().script("/share_list", 429, "");
  EXPECT_EQ(status_text(api_share_list(c, "t")), "file transfer quota or rate limit exceeded");
  srv().unscript("/share_list");

  // /usage is not scripted here, so the server's own answer to an unknown token comes back.
  const auto usage = api_usage(c, "devtok-unknown");
  EXPECT_EQ(status_text(usage), "api: unauthorized");
  // The object is complete, but the x after it makes the whole reply bad.
  srv().script("/usage_detail", 200, R"({"rows":[],"devices":[]} x)");
  EXPECT_TRUE(status_text(api_usage_detail(c, "t", 7)).starts_with("api: bad response: trailing characters"));
  srv().unscript("/usage_detail");
  // Recorded requests survive unscript, and the body was sent even though the reply was refused.
  EXPECT_EQ(srv().requests_to("/usage_detail").back().body, R"({"window_days":7})");
}

}  // namespace
}  // namespace kst::account
