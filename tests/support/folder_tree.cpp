/*
 * Builds the files, times and job settings that folder sync tests start from. Files get a fixed
 * modification time and repeatable content, and an interrupted copy is staged as a partial data
 * file beside a ledger of its block hashes. Failures to write a file, set its time or save the
 * ledger throw.
 */
#include "tests/support/folder_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "core/crypto/blake3.hpp"
#include "core/foldersync/block_ledger.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/safe_copy.hpp"

namespace kst::test {

void tree_write(const std::filesystem::path& path, std::string_view content, std::int64_t mtime_s) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // Set once the stream is closed, because a later flush would move the time again.
  tree_set_mtime_ns(path, mtime_s * 1'000'000'000);
}

void tree_set_mtime_ns(const std::filesystem::path& path, std::int64_t mtime_ns) {
  struct timespec times[2];
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
  times[0].tv_sec = static_cast<time_t>(mtime_ns / 1'000'000'000);
  times[0].tv_nsec = static_cast<long>(mtime_ns % 1'000'000'000);
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + path.string());
}

std::string tree_pattern(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  // The added 1 makes seed 0 start from 1; from a zero state the shifts below would give only
  // zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

void tree_interrupted_copy(const std::filesystem::path& target, const std::string& content, std::size_t blocks) {
  const auto work = foldersync::foldersync_partial_paths(target).value();
  foldersync::BlockLedger l;
  // The ledger states the size of the whole content, though the data file gets only the first
  // blocks.
  l.size = content.size();
  l.mtime_ms = static_cast<std::uint64_t>(kTreeFileTimeS) * 1000;
  const std::size_t block = foldersync::kLedgerBlockBytes;
  // The content must hold at least this many full blocks, since the write below reads blocks *
  // block bytes from it.
  for (std::size_t i = 0; i < blocks; ++i)
    l.hashes.push_back(
        foldersync::foldersync_hash_hex(crypto::blake3(as_bytes(std::string_view(content).substr(i * block, block)))));
  std::filesystem::create_directories(work.data.parent_path());
  {
    std::ofstream out(work.data, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(blocks * block));
  }
  if (!foldersync::foldersync_save_ledger(work.ledger, l).ok()) throw std::runtime_error("cannot save the ledger");
}

foldersync::JobConfig tree_job(const std::filesystem::path& src, const std::filesystem::path& dst,
                               foldersync::SyncMode mode) {
  foldersync::JobConfig c;
  c.name = "job";
  c.enabled = true;
  c.source = src;
  c.destination = dst;
  c.mode = mode;
  c.stable_seconds = 0;
  return c;
}

}  // namespace kst::test
