/*
 * Runs the host's side of a LAN connection on in-memory streams and reads the written bytes back
 * as a client would. One test follows a large file from the request frame to the saved copy; the
 * other shows that a request marked as in progress is refused until the mark is removed.
 */
#include "desktop/shared_files/lan_serve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lan/frame.hpp"
#include "core/testing/buffer_byte_stream.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/shared_files/client_download.hpp"
#include "tests/desktop/shared_files/host_fixture.hpp"

namespace kst::desktop::shared_files {
namespace {

using namespace host_fixture;

Bytes framed(const sf::SharedFilesEnvelope& e) {
  BufferByteStream out;
  EXPECT_TRUE(lan::write_frame(out, as_bytes(sf::envelope_serialize(e))).ok());
  return out.written;
}

TEST(LanServe, AFetchIsOneReplyFrameThenOneChunkFramePerMiB) {
  Host h;
  // Two full chunks and one byte more, so a third, nearly empty chunk is needed and the count
  // below is three.
  const std::string content(2 * sf::kShareChunkSize + 1, 'm');
  test::write_file(h.share.tmp / "share" / "big.bin", content);
  // The fixture scanned the folder before big.bin existed; without this, fetch_of() would throw.
  h.share.rescan();
  const Bytes request = framed(h.ask(h.fetch_of("big.bin")));
  BufferByteStream connection(request);
  RequestsInProgress busy;
  std::vector<ServedReport> reports;
  ASSERT_TRUE(
      shared_files_lan_serve(h.context, busy, connection, [&](const ServedReport& r) { reports.push_back(r); }).ok());

  // What the client reads back: the reply, then exactly three chunk frames and nothing more.
  BufferByteStream back(connection.written);
  auto reply_frame = lan::read_frame(back, kRequestFrameMax);
  ASSERT_TRUE(reply_frame.ok());
  auto reply = sf::envelope_deserialize(*reply_frame);
  ASSERT_TRUE(reply.ok());
  auto opened = sf::shared_message_open_reply(*reply, h.client_keys(), true, kHostNow);
  ASSERT_TRUE(opened.ok()) << error_text(opened);
  const sf::Download& d = std::get<sf::DownloadResponse>(opened->value).download;
  std::size_t frames = 0;
  // Counts on a second stream that begins after the reply, so back keeps its position for the
  // download below.
  for (BufferByteStream count(ByteView(connection.written).subspan(back.consumed()));
       lan::read_frame(count, lan::kFrameMax).ok();)
    ++frames;
  EXPECT_EQ(frames, 3u);

  test::TempDir downloads;
  ManualClock clock;
  // A wait moves the manual clock forward and does not sleep, so the receiver's pauses cost no
  // real time.
  const sf::ChunkWait wait{clock, [&](std::chrono::milliseconds ms) { clock.advance(ms); }};
  LanChunkSource source(back);
  auto saved = shared_download_receive(
      downloads.path(), d, source, [] { return true; }, nullptr, wait);
  ASSERT_TRUE(saved.ok()) << error_text(saved);
  EXPECT_EQ(test::read_file(*saved), content);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().state, "complete");
  // The report just before the final one already has to count the whole file.
  EXPECT_EQ(reports[reports.size() - 2].done, content.size());
}

TEST(LanServe, ACopyOfARequestStillBeingWorkedOnGetsNoAnswer) {
  Host h;
  const sf::SharedFilesEnvelope ask = h.ask(sf::Request{sf::StatusRequest{}});
  const Bytes request = framed(ask);
  RequestsInProgress busy;
  // Sets the mark by hand, as if another connection were still working on the same sender and id.
  ASSERT_TRUE(busy.add(ask.sender, ask.id));
  BufferByteStream connection(request);
  EXPECT_EQ(error_text(shared_files_lan_serve(h.context, busy, connection, nullptr)),
            "This request is already being processed.");
  // The refusal stays on the host's side: not a byte goes back to the peer.
  EXPECT_TRUE(connection.written.empty());
  busy.remove(ask.sender, ask.id);
  // The first stream's input has been read, so the same request needs a new one.
  BufferByteStream again(request);
  ASSERT_TRUE(shared_files_lan_serve(h.context, busy, again, nullptr).ok());
  EXPECT_FALSE(again.written.empty());
}

}  // namespace
}  // namespace kst::desktop::shared_files
