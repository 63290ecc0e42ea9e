/*
 * Stores and reads back the progress of a large-file copy as JSON. A save goes to a temporary
 * first and replaces the ledger only once the new text is complete on disk, so a failed write
 * leaves the old one in place. A load treats whatever it cannot use as no ledger at all.
 */
#include "core/foldersync/block_ledger.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/error/core_error_of.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/fs_ops.hpp"
#include "core/format/fd_write.hpp"
#include "core/format/file_read.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::foldersync {

namespace {
// A ledger of a file far past any real size still fits: 64 hex digits and a few bytes per 4 MiB.
constexpr std::size_t kLedgerReadMax = std::size_t{16} << 20;
}  // namespace

Result<BlockLedger> block_ledger_from_json(std::string_view bytes) {
  return to_core(json::record_decode<BlockLedger>(bytes));
}

Status foldersync_save_ledger(const std::filesystem::path& path, const BlockLedger& ledger) {
  auto text = json::record_encode_checked(ledger);
  if (!text) return core_error(CoreError::json(text.error().message(), 0, 0));
  // The temporary gets a work file name, so a later scan can find one left behind by a killed run.
  KST_TRY(const std::filesystem::path temp, foldersync_temp_path(path));
  auto write = [&]() -> Status {
    KST_TRY(UniqueFd fd, fs_create_new(temp));
    if (!format::fd_write_all(fd.get(), *text)) return fs_errno_error(errno);
    // Flushing before the rename matters: otherwise a crash could leave the ledger's name on an
    // empty or partial file.
    if (::fsync(fd.get()) != 0) return fs_errno_error(errno);
    KST_TRY_STATUS(fs_close_checked(fd));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fs_errno_error(errno);
    return ok_status();
  };
  Status s = write();
  if (!s.ok()) (void)::unlink(temp.c_str());
  return s;
}

std::optional<BlockLedger> foldersync_load_ledger(const std::filesystem::path& path) {
  // The bound leaves ample room: a 1 GiB source has 256 blocks, each taking 64 hex digits, two
  // quotes and a comma, so about 256 * 67 = 17152 bytes.
  auto bytes = format::file_read_bounded(path, kLedgerReadMax);
  if (!bytes.ok() || !bytes->has_value()) return std::nullopt;
  auto ledger = block_ledger_from_json(as_text(**bytes));
  if (!ledger) return std::nullopt;
  return std::move(ledger).value();
}

}  // namespace kst::foldersync

namespace kst::foldersync {

json::RecordSpec kst_record(const BlockLedger*) {
  using namespace kst::json;
  using L = BlockLedger;
  return record("BlockLedger", field("v", &L::v), field("size", &L::size), field("mtime_ms", &L::mtime_ms),
                field("block", &L::block), field("hashes", &L::hashes));
}

}  // namespace kst::foldersync
