/*
 * Runs the writer thread over a folder backend in a temporary directory and feeds it through the
 * queue, to show that a refused write costs only its own item. The files are compared after the
 * join, when no write can still be under way.
 */
#include "desktop/app/backend_writer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/storage/folder_backend.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

TEST(BackendWriter, WritesInQueueOrderAndGoesOnAfterAFailedWrite) {
  test::TempDir tmp;
  auto folder = vault::sync_folder_open(tmp.path());
  ASSERT_TRUE(folder.ok());
  storage::FolderBackend backend(*folder);
  // Placed before the thread starts, so the second push meets a name already taken.
  test::write_file(folder->clips / "2-0123abcd-0002.kst", "already there");

  BackendWriteQueue queue;
  std::thread writer([&] { backend_writer_thread(backend, queue); });
  queue.push({"1-0123abcd-0001.kst", to_bytes("one")});
  queue.push({"2-0123abcd-0002.kst", to_bytes("two")});  // create-only: refused, left as it was
  queue.push({"../escape.kst", to_bytes("bad name")});   // refused by the backend
  // Queued behind both refusals: its file proves the thread outlived them.
  queue.push({"3-0123abcd-0003.kst", to_bytes("three")});
  queue.close();
  writer.join();  // a closed queue ends the thread once it is drained

  EXPECT_EQ(test::read_file(folder->clips / "1-0123abcd-0001.kst"), "one");
  EXPECT_EQ(test::read_file(folder->clips / "2-0123abcd-0002.kst"), "already there");
  EXPECT_EQ(test::read_file(folder->clips / "3-0123abcd-0003.kst"), "three");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "escape.kst"));
}

}  // namespace
}  // namespace kst::desktop::app
