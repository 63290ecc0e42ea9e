// A large chunked LAN file offer from a host in one network namespace to a host in another, with
// the link dropped half-way and brought back: the sender resumes from the chunk the receiver
// confirmed, the saved file equals the source, the spool holds no plaintext, and the save takes
// a free name beside a file of the same name without touching it.
//
// The default size keeps the run to seconds; KST_NETNS_OFFER_BYTES sets another (3221225472 for
// the 3 GB case: `KST_NETNS_OFFER_BYTES=3221225472 ctest --preset ci -R LanOfferNamespaces`).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/base/encoding.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t kDefaultOfferBytes = 256ull << 20;
constexpr char kOfferKeyHex[] = "3131313131313131313131313131313131313131313131313131313131313131";

std::uint64_t offer_bytes() {
  const char* env = std::getenv("KST_NETNS_OFFER_BYTES");
  return env ? std::strtoull(env, nullptr, 10) : kDefaultOfferBytes;
}

// Bytes that never repeat a 64-byte window, so a sample found in the spool would be plaintext.
void write_source(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

std::uint64_t tx_bytes(const NetnsHosts& hosts, int host) {
  const auto r = run_command("ip netns exec " + hosts.ns(host) + " cat /sys/class/net/eth0/statistics/tx_bytes");
  return std::strtoull(r.out.c_str(), nullptr, 10);
}

std::string b3sum(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

std::string after(const std::string& text, const std::string& word) {
  const auto at = text.rfind(word);
  if (at == std::string::npos) return "";
  return text.substr(at + word.size(), text.find('\n', at) - at - word.size());
}

TEST(LanOfferNamespaces, ResumesABrokenTransferFromTheConfirmedChunk) {
  auto hosts = NetnsHosts::create(2);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  TempDir dir;
  const std::uint64_t size = offer_bytes();
  const fs::path source = dir / "big.bin", spool = dir / "spool", save = dir / "save";
  write_source(source, size);
  fs::create_directories(save);
  write_file(save / "big.bin", "already here");

  const auto recv_log = dir / "recv.log", send_log = dir / "send.log";
  const std::string port = std::to_string(20000 + ::getpid() % 10000);
  auto receiver = ChildProcess::start(
      {hosts->inside(2, {KST_LAN_OFFER_NODE_BIN, "recv", port, spool.string(), save.string(), kOfferKeyHex}),
       {},
       recv_log,
       recv_log.string() + ".err",
       std::nullopt});
  ASSERT_TRUE(receiver);
  const std::uint64_t tx_before = tx_bytes(*hosts, 1);
  auto sender = ChildProcess::start(
      {hosts->inside(1, {KST_LAN_OFFER_NODE_BIN, "send", hosts->address(2), port, source.string(), kOfferKeyHex}),
       {},
       send_log,
       send_log.string() + ".err",
       std::nullopt});
  ASSERT_TRUE(sender);

  // Half-way, the sender's link goes down.
  ASSERT_TRUE(wait_until([&] { return !after(read_file(recv_log), "spooled ").empty(); }, 60s)) << read_file(recv_log);
  const fs::path spool_file = after(read_file(recv_log), "spooled ");
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        return fs::file_size(spool_file, ec) >= size / 2;
      },
      300s));
  ASSERT_EQ(run_command("ip -n " + hosts->ns(1) + " link set eth0 down").exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return read_file(recv_log).find("parked ") != std::string::npos; }, 60s))
      << read_file(recv_log);
  ASSERT_TRUE(wait_until([&] { return read_file(send_log).find("failed ") != std::string::npos; }, 60s))
      << read_file(send_log);
  {
    // No plaintext in the spool: a window from the middle of what was stored is not there.
    const std::uint64_t parked = std::stoull(after(read_file(recv_log), "parked "));
    std::ifstream src(source, std::ios::binary);
    std::string sample(64, '\0');
    src.seekg(static_cast<std::streamoff>(parked / 2 * (1 << 20)));
    src.read(sample.data(), 64);
    EXPECT_EQ(read_file(spool_file).find(sample), std::string::npos);
  }
  ASSERT_EQ(run_command("ip -n " + hosts->ns(1) + " link set eth0 up").exit_code, 0);

  ASSERT_EQ(sender->wait_for(600s), 0) << read_file(send_log) << read_file(send_log.string() + ".err");
  ASSERT_EQ(receiver->wait_for(120s), 0) << read_file(recv_log) << read_file(recv_log.string() + ".err");

  // The resumed attempt starts exactly at the chunk the receiver parked, and the link carried the
  // file about once: no confirmed chunk went again.
  const std::string sent = read_file(send_log), got = read_file(recv_log);
  const std::uint64_t parked = std::stoull(after(got, "parked "));
  EXPECT_GT(parked, 0u);
  EXPECT_EQ(after(sent, "attempt ").substr(0, after(sent, "attempt ").find(' ')), std::to_string(parked)) << sent;
  const std::uint64_t on_link = tx_bytes(*hosts, 1) - tx_before;
  EXPECT_LT(on_link, size + size / 20 + (32u << 20)) << "bytes sent on the link";

  const fs::path saved = after(got, "saved ");
  EXPECT_EQ(saved.filename(), "big (1).bin");
  EXPECT_EQ(read_file(save / "big.bin"), "already here");
  EXPECT_EQ(b3sum(saved), b3sum(source));
  EXPECT_FALSE(b3sum(source).empty());
}

}  // namespace
}  // namespace kst::test
