/*
 * Runs a whole shared-file download without a network: a HostedFile seals a file into chunks
 * through the real sending code, and a Receiver feeds them to shared_download_receive. The tests
 * then look at the download folder for the published name, the content and any leftovers. Changing
 * the host's chunks or manifest between calls imitates a damaged or hostile sender.
 */
#include "desktop/shared_files/client_download.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/shared_files/share_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shared_files {
namespace {

namespace fs = std::filesystem;
using test::error_text;

// The host's sealed chunks of one file, handed to the receiver in order.
struct HostedFile final : sf::ChunkSink, sf::ChunkSource {
  std::vector<Bytes> chunks;
  sf::Download download;
  // Acts as its own sink: the send below calls write() for each sealed chunk. The download
  // description is copied out first, because the send takes the transfer over by move.
  HostedFile(const fs::path& path, std::string_view name) {
    auto t = sf::shared_transfer_prepare(sf::ShareFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), std::string(32, 'a'),
                                         name, [] { return true; });
    EXPECT_TRUE(t.ok()) << error_text(t);
    download = t->download();
    EXPECT_TRUE(sf::shared_transfer_send(
                    std::move(t).value(), *this, [] { return true; }, nullptr)
                    .ok());
  }
  Status write(std::uint64_t, bool, ByteView sealed) override {
    chunks.emplace_back(sealed.begin(), sealed.end());
    return ok_status();
  }
  Status finish() override { return ok_status(); }
  // Asking past the last chunk answers kEnded, which is how the receiver learns that no more will
  // come.
  Result<sf::SourceChunk> chunk(std::uint64_t seq) override {
    if (seq >= chunks.size()) return sf::SourceChunk{sf::SourceChunk::State::kEnded, {}};
    return sf::SourceChunk{sf::SourceChunk::State::kReady, chunks[seq]};
  }
};

struct Receiver {
  test::TempDir tmp;
  fs::path downloads = tmp / "Downloads";
  ManualClock clock;
  // Waiting moves the manual clock on instead of sleeping. The lambda holds this and wait uses
  // clock, so clock is declared first and a Receiver must stay where it was built.
  sf::ChunkWait wait{clock, [this](std::chrono::milliseconds ms) { clock.advance(ms); }};
  Result<fs::path> receive(
      HostedFile& host, const sf::KeepGoing& keep_going = [] { return true; }) {
    return shared_download_receive(downloads, host.download, host, keep_going, nullptr, wait);
  }
  // directory_iterator throws on a missing folder and nothing in the tests creates Downloads, so
  // call this after a receive.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(downloads)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(SharedDownloadReceive, PublishesUnderAFreeNameAndNeverReplaces) {
  Receiver r;
  // Three bytes over one chunk, so the content spans a full chunk and a short last one.
  const std::string content(sf::kShareChunkSize + 3, 'k');
  test::write_file(r.tmp / "report.txt", content);
  HostedFile host(r.tmp / "report.txt", "report.txt");
  auto first = r.receive(host);
  auto second = r.receive(host);
  ASSERT_TRUE(first.ok() && second.ok()) << error_text(first) << error_text(second);
  EXPECT_EQ(first->filename(), "report.txt");
  EXPECT_EQ(second->filename(), "report (1).txt");
  EXPECT_EQ(test::read_file(*first), content);
  EXPECT_EQ(r.listing(), (std::vector<std::string>{"report (1).txt", "report.txt"}));
}

TEST(SharedDownloadReceive, FailuresLeaveNoTemporary) {
  Receiver r;
  test::write_file(r.tmp / "a.bin", std::string(3 * sf::kShareChunkSize, 'z'));
  HostedFile host(r.tmp / "a.bin", "a.bin");
  int asked = 0;
  // The callback says yes twice and no the third time, which stops the transfer part-way; the
  // receiver reports that as access removed.
  EXPECT_EQ(error_text(r.receive(host, [&] { return ++asked < 3; })), std::string(sf::kAccessRemovedText));
  EXPECT_TRUE(r.listing().empty());

  // Flips one bit in the second sealed chunk, which must make the receive fail rather than publish
  // altered content.
  host.chunks[1][10] ^= 1;
  EXPECT_NE(error_text(r.receive(host)), "");
  EXPECT_TRUE(r.listing().empty());

  for (const char* unsafe : {"..", "a:b", ""}) {
    host.download.manifest.filename = unsafe;
    EXPECT_EQ(error_text(r.receive(host)), "The file name from the other device cannot be used here.") << unsafe;
  }
  // A name with a folder part keeps only its last name, as LAN saves do.
  HostedFile nested(r.tmp / "a.bin", "../../outside.bin");
  host.chunks.clear();
  auto saved = r.receive(nested);
  ASSERT_TRUE(saved.ok()) << error_text(saved);
  // The path handed back is the resolved one, hence canonical() on the expected side.
  // "../../outside.bin" must end up directly in Downloads.
  EXPECT_EQ(saved->parent_path(), fs::canonical(r.downloads));
  EXPECT_EQ(r.listing(), (std::vector<std::string>{"outside.bin"}));
}

}  // namespace
}  // namespace kst::desktop::shared_files
