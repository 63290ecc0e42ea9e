/*
 * Covers how a host treats sealed requests: which are refused without a reply, which get a sealed
 * error, and how repeats, settings, changed files and the limit of four downloads affect the
 * result. The tests drive the handler through the Host fixture and read most outcomes with
 * error_answer(), where the prefix "unsealed: " means that no reply was made and an empty text
 * means success. Cache and slots keep their state within a test, so the order of its steps
 * matters.
 */
#include "desktop/shared_files/host_requests.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_error.hpp"
#include "core/shared_files/share_keys.hpp"
#include "tests/desktop/shared_files/host_fixture.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shared_files {
namespace {

using namespace host_fixture;

TEST(HostRequests, ARepeatedEnvelopeGetsTheSameBytesAndAReusedIdIsRefused) {
  Host h;
  const sf::SharedFilesEnvelope ask = h.ask(sf::Request{sf::CatalogRequest{std::nullopt, 0}});
  auto first = shared_files_host_handle(h.context, ask, false);
  auto again = shared_files_host_handle(h.context, ask, false);
  ASSERT_TRUE(first.ok() && again.ok()) << error_text(first);
  // Serialized bytes are compared, so the repeat has to return the very same reply, not merely one
  // with equal meaning.
  EXPECT_EQ(sf::envelope_serialize(again->reply), sf::envelope_serialize(first->reply));
  auto page = h.answer(*first);
  ASSERT_TRUE(page.ok()) << error_text(page);
  EXPECT_EQ(std::get<sf::CatalogResponse>(page->value).page.total, 2u);

  // Same sender, id and content, but sealed anew. The refusal shows that the envelope itself is
  // compared and not the request inside it.
  const sf::SharedFilesEnvelope same_id = h.ask(sf::Request{sf::CatalogRequest{std::nullopt, 0}}, ask.id);
  EXPECT_EQ(h.error_answer(same_id), "unsealed: The request ID was reused for a different message.");

  // A fetch that started a download is never answered twice, even for the identical envelope.
  const sf::SharedFilesEnvelope fetch = h.ask(h.fetch_of("a.txt"));
  auto served = shared_files_host_handle(h.context, fetch, false);
  ASSERT_TRUE(served.ok()) << error_text(served);
  ASSERT_TRUE(served->download);
  // Five bytes is the length of "alpha", the content of a.txt.
  EXPECT_EQ(served->download->transfer.manifest.size, 5u);
  EXPECT_EQ(served->download->transfer.transfer_id, fetch.id);
  EXPECT_EQ(h.error_answer(fetch), "unsealed: The request ID was reused for a different message.");
}

TEST(HostRequests, UntrustedSendersAndForgedEnvelopesGetNoAnswer) {
  Host h;
  const sf::SharedFilesEnvelope ask = h.ask(sf::Request{sf::StatusRequest{}});
  h.share.trusted = "someone else";
  EXPECT_EQ(h.error_answer(ask), "unsealed: This device has not been paired or its access was removed.");
  h.share.trusted = ask.sender;
  // The sender is trusted again by now, so the clock, one second past the expiry, is the only
  // reason left for a refusal.
  h.share.now = ask.expires + 1;
  EXPECT_EQ(h.error_answer(ask), "unsealed: Invalid or expired sharing message.");
  // Neither refusal left an entry, so such envelopes do not use up places in the cache.
  EXPECT_EQ(h.cache.size(), 0u);
}

TEST(HostRequests, TheCacheHoldsAtMost2048LiveAnswers) {
  Host h;
  // Fills the cache directly, under a sender other than the client. Entry 0 expires at kHostNow +
  // 5 and the rest at kHostNow + 100, so moving the clock to kHostNow + 6 frees exactly one place.
  for (std::size_t i = 0; i < kRequestCacheMax; ++i) {
    RequestCache::Cached c;
    c.reply.expires = i == 0 ? kHostNow + 5 : kHostNow + 100;
    h.cache.remember("s", std::to_string(i), c);
  }
  const sf::SharedFilesEnvelope ask = h.ask(sf::Request{sf::StatusRequest{}});
  EXPECT_EQ(h.error_answer(ask), "unsealed: The sharing request cache is full. Try again later.");
  h.share.now = kHostNow + 6;  // the first entry expired; the request itself is still valid
  // The envelope refused above now succeeds, so a refusal for lack of room does not spend its id.
  EXPECT_EQ(h.error_answer(ask), "");
}

TEST(HostRequests, SettingsAndSwitchesDecideTheAnswer) {
  Host h;
  h.share.config.internet = false;
  // The last argument marks the request as having come through the relay. The text has no prefix,
  // so the client receives this refusal as a sealed error that it can open.
  EXPECT_EQ(h.error_answer(h.ask(sf::Request{sf::StatusRequest{}}), true), "This device permits LAN sharing only.");
  EXPECT_EQ(h.error_answer(h.ask(sf::Request{sf::StatusRequest{}}), false), "");

  struct Case {
    const char* what;
    // The field enable is the state asked for; the other four are conditions set on the host
    // before asking.
    bool remote, hold, locally, after_restart, enable;
    std::string answer;
  };
  // The first row turns sharing off under a hold and without a local switch-on, and still
  // succeeds, so those two conditions bear on turning on. The last two rows differ only in
  // after_restart, which lets the remote switch-on through.
  const Case cases[] = {
      {"off needs only remote management", true, true, false, false, false, ""},
      {"no remote management", false, false, true, true, false,
       "Remote sharing management has not been allowed on this device."},
      {"held on the host", true, true, true, true, true, "Sharing was turned off on the host. Turn it on there first."},
      {"restarted", true, false, false, false, true,
       "The host restarted. Turn sharing on there once before managing it remotely."},
      {"allowed after restart", true, false, false, true, true, ""},
  };
  for (const Case& c : cases) {
    h.share.config.remote_management = c.remote;
    h.share.config.local_hold = c.hold;
    h.share.config.remote_after_restart = c.after_restart;
    h.share.locally = c.locally;
    // Starts from the opposite of the state asked for, so a request that is accepted but changes
    // nothing fails the check below.
    h.share.on = !c.enable;
    EXPECT_EQ(h.error_answer(h.ask(sf::Request{sf::SetEnabledRequest{c.enable}})), c.answer) << c.what;
    if (c.answer.empty()) {
      EXPECT_EQ(h.share.on, c.enable) << c.what;
    }
  }

  h.share.on = false;
  EXPECT_EQ(h.error_answer(h.ask(sf::Request{sf::CatalogRequest{std::nullopt, 0}})),
            std::string(sf::kAccessRemovedText));
  EXPECT_EQ(h.error_answer(h.ask(h.fetch_of("a.txt"))), std::string(sf::kAccessRemovedText));
  // Status is still answered while sharing is off, unlike the catalog and the fetch just before.
  EXPECT_EQ(h.error_answer(h.ask(sf::Request{sf::StatusRequest{}})), "");
}

TEST(HostRequests, FetchesShareFourPlacesAndRefuseStaleOrMissingFiles) {
  Host h;
  // Holding the answers keeps their places taken, since a place is freed when its answer is
  // destroyed.
  std::vector<HostAnswer> serving;
  for (int i = 0; i < 4; ++i) {
    auto a = shared_files_host_handle(h.context, h.ask(h.fetch_of("b.txt")), false);
    ASSERT_TRUE(a.ok() && a->download) << error_text(a);
    serving.push_back(std::move(a).value());
  }
  EXPECT_EQ(h.slots.in_use(), 4u);
  EXPECT_EQ(h.error_answer(h.ask(h.fetch_of("a.txt"))), "This host is serving four downloads. Try again shortly.");
  serving.pop_back();  // one download ends
  // This fetch takes the freed place only briefly, because error_answer() drops its answer before
  // returning.
  EXPECT_EQ(h.error_answer(h.ask(h.fetch_of("a.txt"))), "");
  serving.clear();

  sf::Request stale = h.fetch_of("a.txt");
  // Only the revision is altered; share, id and version still match the catalog, so the refusal is
  // due to the revision alone.
  std::get<sf::FetchRequest>(stale.value).revision = "older";
  EXPECT_EQ(h.error_answer(h.ask(stale)), std::string(sf::kCatalogChangedText));
  // A refused fetch must not keep a place: four leaked ones would block further downloads.
  EXPECT_EQ(h.slots.in_use(), 0u);

  // Without a rescan the catalog still lists a.txt, so the request itself is valid and the failure
  // comes from the file on disk.
  std::filesystem::remove(h.share.tmp / "share" / "a.txt");
  EXPECT_EQ(h.error_answer(h.ask(h.fetch_of("a.txt"))), "The selected file or folder could not be read.");
  // The new content has nine bytes where "beta" had four, so the file no longer matches the
  // version in the catalog.
  test::write_file(h.share.tmp / "share" / "b.txt", "rewritten");
  EXPECT_EQ(h.error_answer(h.ask(h.fetch_of("b.txt"))), std::string(sf::kFileChangedText));
  EXPECT_EQ(h.slots.in_use(), 0u);
}

}  // namespace
}  // namespace kst::desktop::shared_files
