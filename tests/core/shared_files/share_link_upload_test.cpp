/*
 * Uploads a local file through a share link and reads it back with the keys from the link's URL.
 * share_link_prepare makes the secret and the sealed manifest from the open file, then
 * share_link_send_chunks reads the file again and hands sealed chunks to a callback. The second
 * test changes the file between those two calls, which has to be noticed before the final chunk
 * goes out.
 */
#include "core/shared_files/share_link_upload.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/shared_files/share_transfer.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::shared_files {
namespace {

using test::error_text;

// tmp is declared first because path is built from it. The file is written before it is opened,
// and the descriptor is read-only.
struct LinkFile {
  test::TempDir tmp;
  std::string path = (tmp / "film.mp4").string();
  ManualClock clock{1'700'000'000'123};
  ShareFd fd;
  explicit LinkFile(const std::string& content) {
    test::write_file(path, content);
    fd = ShareFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

TEST(ShareLinkUpload, ChunksOpenWithTheKeysOfTheUrlFragment) {
  // Ten bytes more than a full chunk, so there are two chunks and the second is short.
  const std::string content(kShareUploadChunkSize + 10, 'u');
  LinkFile f(content);
  auto link = share_link_prepare(f.fd.get(), "film.mp4", f.clock);
  ASSERT_TRUE(link.ok()) << error_text(link);
  EXPECT_EQ(link->manifest.chunk_count, 2u);
  EXPECT_EQ(link->manifest.mime, "video/mp4");
  EXPECT_EQ(link->manifest.created_ms, 1'700'000'000'123u);
  EXPECT_EQ(link->size_bucket, share_size_bucket(content.size() + 32));
  std::vector<Bytes> relayed;
  // The callback receives a view, so the bytes are copied to outlast the call.
  ASSERT_TRUE(share_link_send_chunks(f.fd.get(), *link, [&](std::uint64_t, bool, ByteView sealed) {
                relayed.emplace_back(sealed.begin(), sealed.end());
                return ok_status();
              }).ok());
  ASSERT_EQ(relayed.size(), 2u);

  const std::string url = share_link_url("https://links.example.org", "L", crypto::key_view(link->secret));
  const ShareKeys page = share_keys_derive(crypto::key_view(*share_link_secret_from_url(url)));
  // The sealed manifest is plain base64, while the nonce prefix inside it is base64url, so the two
  // need different decoders.
  auto manifest = share_manifest_open(crypto::key_view(page.manifest_key), *base64_decode(link->sealed_manifest_b64));
  ASSERT_TRUE(manifest.ok()) << error_text(manifest);
  EXPECT_EQ(*manifest, link->manifest);
  filesend::NoncePrefix prefix{};
  const Bytes p = *base64url_decode(manifest->nonce_prefix);
  std::copy(p.begin(), p.end(), prefix.begin());
  filesend::ChunkCipher reader(crypto::key_view(page.chunk_key), prefix);
  std::string got;
  // With two chunks, sequence 1 is the last and is opened with the flag set.
  for (std::uint64_t seq = 0; seq < relayed.size(); ++seq) got += to_string(*reader.open(seq, seq == 1, relayed[seq]));
  EXPECT_EQ(got, content);
}

TEST(ShareLinkUpload, AFileThatChangesBeforeItsLastChunkIsRefused) {
  // Other bytes of the same length, one byte more, and one byte less: neither the size nor the
  // leading bytes alone would catch all three.
  for (const std::string& after : {std::string(100, 'b'), std::string(101, 'a'), std::string(99, 'a')}) {
    LinkFile f(std::string(100, 'a'));
    auto link = share_link_prepare(f.fd.get(), "x.bin", f.clock);
    ASSERT_TRUE(link.ok());
    // The descriptor is already open, so this must rewrite the same file in place for the change
    // to be seen through it.
    test::write_file(f.path, after);
    int put = 0;
    EXPECT_EQ(error_text(share_link_send_chunks(f.fd.get(), *link,
                                                [&](std::uint64_t, bool, ByteView) {
                                                  ++put;
                                                  return ok_status();
                                                })),
              std::string(kLinkFileChangedText));
    // 100 bytes fit one chunk, which is also the last, so the refusal comes before the callback is
    // called at all.
    EXPECT_EQ(put, 0);
  }
}

}  // namespace
}  // namespace kst::shared_files
