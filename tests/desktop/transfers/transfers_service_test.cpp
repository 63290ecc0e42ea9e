// The transfers service with a memory driver and the supervisor driven by hand: queuing own-device
// sends, the list and search commands, cancels, ids checked before any path is built from them,
// the received files a page may open, and the privacy settings.

#include "desktop/transfers/transfers_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/filesend/resume_store.hpp"
#include "core/json/parse.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/transfer_driver_memory.hpp"

namespace kst::desktop::transfers {
namespace {

class TransfersServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "Downloads");
    test::write_file(dir / "a.txt", "alpha");
    test::write_file(dir / "b.bin", std::string(4096, 'b'));
    folders = platform::make_memory_known_folders({dir.path(), dir / "config", dir / "data", dir / "Downloads", {}});
    context.clock = &clock;
    context.folders = folders.get();
    context.settings = std::make_shared<settings::SettingsStore>(*folders, settings::AppConfig{});
    context.log = [this](std::string_view l) { lines.emplace_back(l); };
    driver->devices = {{"dev-b", "Laptop <b>"}};
    TransfersServiceParts parts;
    parts.driver = driver;
    parts.also_saved = [this] { return saved_elsewhere; };
    context.started.push_back(&shell);
    service = std::make_unique<TransfersService>(parts);
    ASSERT_TRUE(service->start(context).ok());
  }

  // Runs a command the way a page calls it and answers the reply's JSON.
  commands::CommandReply call(std::string_view name, std::string_view args) {
    for (auto& e : service->commands()) {
      if (e.name != name) continue;
      commands::CommandCall c;
      c.name = std::string(name);
      c.args = json::parse(args).value();
      auto out = e.handler(c);
      return {out.kind, out.kind == commands::CommandReply::Kind::kError ? out.error.message : out.text};
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }

  // A finished receive whose file sits in the download folder.
  void received(std::string id, const std::filesystem::path& p) {
    FilesendTransfer t;
    t.transfer_id = std::move(id);
    t.direction = "receive";
    t.peer = "Desk";
    t.status = "complete";
    t.path = p.string();
    service->book().upsert(t);
  }

  test::TempDir dir;
  ManualClock clock{1'000'000};
  std::unique_ptr<platform::KnownFolders> folders;
  service::ServiceContext context;
  std::vector<std::string> lines;
  std::vector<std::string> opened;
  test::RecordingShell shell{opened};
  std::vector<std::string> saved_elsewhere;  // files saved by another road (file clips)
  std::shared_ptr<test::MemoryTransferDriver> driver = std::make_shared<test::MemoryTransferDriver>();
  std::unique_ptr<TransfersService> service;
};

TEST_F(TransfersServiceTest, QueuedSendsAreListedAndFinishedByTheSupervisor) {
  auto refused = service->queue_send("dev-x", {(dir / "a.txt").string()});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Invalid device id.");
  EXPECT_FALSE(service->queue_send("dev-b", {(dir / "missing").string()}).ok());
  // One bad pick among good ones queues none of them.
  auto folder = call("transfers_send", R"({"targetDeviceId":"dev-b","paths":[")" + (dir / "a.txt").string() + R"(",")" +
                                           (dir / "Downloads").string() + R"("]})");
  EXPECT_EQ(folder.json, "Folders cannot be sent; pick a file instead.");
  EXPECT_TRUE(service->transfers().empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data" / "filesend_state", ec) || ec);

  // The page's call: one queued transfer per file, in the order picked.
  const auto queued = call("transfers_send", R"({"targetDeviceId":"dev-b","paths":[")" + (dir / "a.txt").string() +
                                                 R"(",")" + (dir / "b.bin").string() + R"("]})");
  ASSERT_TRUE(queued.resolved()) << queued.json;
  ASSERT_EQ(service->transfers().size(), 2u);
  EXPECT_EQ(service->transfers()[0].status, "queued");
  EXPECT_EQ(service->transfers()[0].transfer_id.size(), 32u);
  EXPECT_EQ(service->transfers()[0].peer, "Laptop <b>");
  EXPECT_NE(queued.json.find(R"("filename":"a.txt")"), std::string::npos) << queued.json;

  service->supervisor().pass();
  const auto list = service->transfers();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].status, "complete");
  EXPECT_EQ(list[1].bytes, 4096u);
  EXPECT_EQ(driver->sends().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data" / "filesend_state"));

  const auto reply = call("transfers_search", R"({"query":"B.BIN","limit":20,"offset":0})");
  ASSERT_TRUE(reply.resolved()) << reply.json;
  EXPECT_NE(reply.json.find(R"("filename":"b.bin","status":"complete")"), std::string::npos) << reply.json;
  EXPECT_EQ(reply.json.find("a.txt"), std::string::npos);
}

TEST_F(TransfersServiceTest, IdsThatCouldNameAPathAreRefusedByEveryCommand) {
  for (std::string_view name : {"transfers_remove", "filesend_cancel", "filesend_resume_now"})
    for (std::string_view id :
         {"", "../../x", "a/b", "0123456789012345678901234567890123456789012345678901234567890123x"}) {
      const auto reply = call(name, R"({"transferId":")" + std::string(id) + R"("})");
      EXPECT_FALSE(reply.resolved()) << name << " " << id;
      EXPECT_EQ(reply.json, "Invalid transfer id.") << name << " " << id;
    }
  EXPECT_EQ(call("transfers_file_state", R"({"ids":["../x"]})").json, "{}");
}

// A file the device could never take is refused when it is picked, and no file of the pick is
// queued.
TEST_F(TransfersServiceTest, AFileOverTheDirectLimitQueuesNothingOfItsPick) {
  driver->refuse_above = 4095;
  auto queued = service->queue_send("dev-b", {(dir / "a.txt").string(), (dir / "b.bin").string()});
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error().message, "too large: 4096");
  EXPECT_EQ(queued.error().kind, ErrorKind::kValidation);
  EXPECT_TRUE(service->book().entries().empty());
  service->supervisor().pass();
  EXPECT_TRUE(driver->sends().empty());
}

TEST_F(TransfersServiceTest, CancellingAQueuedSendTakesItOutOfTheOutbox) {
  driver->script = {{SendEnd::kAway, "", 0}};
  auto queued = service->queue_send("dev-b", {(dir / "a.txt").string()});
  ASSERT_TRUE(queued.ok());
  const std::string id = queued.value()[0].transfer_id;
  service->supervisor().pass();
  ASSERT_EQ(service->book().find(id)->status, "queued");
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":")" + id + R"("})").resolved());
  EXPECT_EQ(service->book().find(id)->status, "canceled");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "data" / "filesend_state"));
  clock.advance(std::chrono::seconds(60));
  service->supervisor().pass();
  EXPECT_EQ(driver->sends().size(), 1u);
  EXPECT_EQ(service->book().find(id)->status, "canceled");

  EXPECT_EQ(call("filesend_cancel_all", "{}").json, "1");
  EXPECT_TRUE(service->transfers().empty());
  EXPECT_EQ(call("transfers_search", R"({"query":null,"limit":20,"offset":0})").json, "[]");
}

TEST_F(TransfersServiceTest, ACancelBetweenAttemptsTellsTheDeviceAndACancelHereReachesAFileArriving) {
  driver->script = {{SendEnd::kInterrupted, "link lost", 0}};
  auto queued = service->queue_send("dev-b", {(dir / "a.txt").string()});
  ASSERT_TRUE(queued.ok());
  const std::string id = queued.value()[0].transfer_id;
  service->supervisor().pass();
  ASSERT_EQ(service->book().find(id)->status, "interrupted");
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":")" + id + R"("})").resolved());
  EXPECT_EQ(service->book().find(id)->status, "canceled");
  EXPECT_TRUE(driver->withdrawn().empty());  // on the supervisor's thread, not the command's
  service->supervisor().pass();
  EXPECT_EQ(driver->withdrawn(), std::vector<std::string>{id});

  // A file another device sends here: the list's Cancel goes to the service receiving it.
  service->stop();
  std::vector<std::string> asked;
  TransfersServiceParts parts;
  parts.driver = driver;
  parts.cancel_receive = [&](std::string_view t) {
    asked.emplace_back(t);
    return t == "r1";
  };  // only "r1" is still arriving
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  for (const char* rid : {"r1", "r2"}) {
    FilesendTransfer t;
    t.transfer_id = rid;
    t.direction = "receive";
    t.status = "receiving";
    service->book().upsert(t);
    EXPECT_TRUE(call("filesend_cancel", R"({"transferId":")" + std::string(rid) + R"("})").resolved());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(service->book().find("r1")->status, "canceled");
  // Nothing held it any more (an event was lost): the row ends instead of staying "receiving".
  EXPECT_EQ(service->book().find("r2")->status, "canceled");
}

// Interrupted internet transfers (a resume record backs each) cancelled from the list, one by one
// or all at once: the other side is told, from the supervisor's thread, so it stops resuming.
TEST_F(TransfersServiceTest, CancellingAnInterruptedInternetTransferTellsTheOtherSide) {
  service->stop();
  crypto::Key32 key;
  std::fill(std::begin(key.bytes), std::end(key.bytes), std::uint8_t{9});
  const auto store = ::kst::filesend::resume_store_open(dir / "state", crypto::key_view(key)).value();
  TransfersServiceParts parts;
  parts.driver = driver;
  parts.resume_store = [store] { return std::optional<::kst::filesend::ResumeStore>(store); };
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  for (const char* id : {"out1", "in1", "out2"}) {
    const bool receive = std::string_view(id) == "in1";
    if (receive) {
      ::kst::filesend::ReceiverResume r;
      r.transfer_id = id;
      r.temp_path = (dir / "partial").string();
      ASSERT_TRUE(::kst::filesend::receiver_resume_save(store, r).ok());
    } else {
      ::kst::filesend::SenderResume r;
      r.transfer_id = id;
      r.file_path = (dir / "b.bin").string();
      r.to_email = "friend@example.org";
      ASSERT_TRUE(::kst::filesend::sender_resume_save(store, r).ok());
    }
    FilesendTransfer t;
    t.transfer_id = id;
    t.direction = receive ? "receive" : "send";
    t.peer = "friend@example.org";
    t.status = "interrupted";
    t.transport = "relay";
    service->book().upsert(t);
  }
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":"out1"})").resolved());
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":"in1"})").resolved());
  EXPECT_EQ(service->book().find("out1")->status, "canceled");
  EXPECT_EQ(service->book().find("in1")->status, "canceled");
  EXPECT_TRUE(driver->told_cancelled().empty());  // not on the command's thread
  service->supervisor().pass();
  EXPECT_EQ(driver->told_cancelled(), (std::vector<std::string>{"out1", "in1"}));
  EXPECT_TRUE(call("filesend_cancel_all", "{}").resolved());
  service->supervisor().pass();
  EXPECT_EQ(driver->told_cancelled(), (std::vector<std::string>{"out1", "in1", "out2"}));
  EXPECT_FALSE(::kst::filesend::sender_resume_load(store, "out2").value().has_value());
}

// A device reset stops every transfer: a running one sees its flag raised and ends (its closing
// row goes as well), the list is left empty, and a row written after transfers.db was deleted goes
// to a new file, not to the deleted one's connection.
TEST_F(TransfersServiceTest, StoppingAllForAResetEndsTheRunningOnesAndLetsGoOfTheDatabase) {
  FilesendTransfer t;
  t.transfer_id = std::string(32, 'a');
  t.direction = "send";
  t.peer = "ann@example.org";
  t.status = "sending";
  TransferBook& book = service->book();
  book.upsert(t);
  CancelFlag flag = book.register_cancel(t.transfer_id);
  std::thread running([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!flag->stop_requested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    t.status = "canceled";
    book.upsert(t);
    book.unregister_cancel(t.transfer_id);
  });
  EXPECT_TRUE(service->stop_all(std::chrono::seconds(5)));
  running.join();
  EXPECT_TRUE(flag->stop_requested());
  EXPECT_TRUE(service->transfers().empty());

  const auto db = dir / "data" / "transfers.db";
  std::filesystem::remove(db);
  t.transfer_id = std::string(32, 'b');
  book.upsert(t);
  auto store = TransfersStore::open(db);
  ASSERT_TRUE(store.ok());
  auto row = store->get(t.transfer_id);
  ASSERT_TRUE(row.ok());
  EXPECT_TRUE(row->has_value());

  // One that never stops makes the reset give up.
  CancelFlag stuck = book.register_cancel(std::string(32, 'c'));
  EXPECT_FALSE(service->stop_all(std::chrono::milliseconds(50)));
  book.unregister_cancel(std::string(32, 'c'));
}

// A reset whose wait runs out because a transfer does not stop in time gives up having changed
// nothing: every queued send to a device and through the e-mail outbox and every resumable
// transfer is still there, files and rows, and no other side was told. The one that would not
// stop, once it does, is queued again and goes.
TEST_F(TransfersServiceTest, AResetThatGivesUpOnATransferThatWillNotStopLeavesEverythingAsItWas) {
  service->stop();
  platform::MemoryThreadLauncher threads;
  context.threads = &threads;
  std::atomic<bool> running{false}, release{false};
  std::string stuck;
  driver->on_send = [&](const DeviceSend& send, const SendHooks&) {
    if (release.load()) return SendResult{SendEnd::kComplete, "", 1};
    stuck = send.transfer_id;
    running = true;
    // Deaf to its cancel until let go.
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return SendResult{SendEnd::kCanceled, "cancelled", 0};
  };
  driver->reachable.emplace();
  (*driver->reachable)["friend@example.org"] = false;
  TransfersServiceParts parts;
  parts.driver = driver;
  crypto::Key32 key;
  std::fill(std::begin(key.bytes), std::end(key.bytes), std::uint8_t{9});
  const auto state = dir / "data" / "filesend_state";
  auto store = ::kst::filesend::resume_store_open(state, crypto::key_view(key));
  ASSERT_TRUE(store.ok());
  parts.resume_store = [&] { return std::optional<::kst::filesend::ResumeStore>(*store); };
  ::kst::filesend::SenderResume resume;
  resume.transfer_id = "resumable1";
  resume.file_path = (dir / "b.bin").string();
  resume.to_email = "friend@example.org";
  ASSERT_TRUE(::kst::filesend::sender_resume_save(*store, resume).ok());
  const ::kst::shared_files::OutboxEntry mail{
      "mail1", "friend@example.org", {(dir / "b.bin").string()}, static_cast<std::uint64_t>(clock.wall_ms()), 0};
  ASSERT_TRUE(EmailOutbox(state).write(mail).ok());
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  auto sends = service->queue_send("dev-b", {(dir / "a.txt").string(), (dir / "b.bin").string()});
  ASSERT_TRUE(sends.ok());
  ASSERT_TRUE(kst::test::wait_until([&] { return running.load(); }, std::chrono::seconds(20)));
  const std::string waiting = sends.value()[sends.value()[0].transfer_id == stuck ? 1 : 0].transfer_id;

  EXPECT_FALSE(service->stop_all(std::chrono::milliseconds(100)));
  const auto status = [&](const std::string& id) {
    const auto t = service->book().find(id);
    return t ? t->status : "(none)";
  };
  EXPECT_EQ(status(waiting), "queued");
  EXPECT_EQ(status("mail1"), "queued");
  EXPECT_EQ(status("resumable1"), "interrupted");
  for (const auto& id : {stuck, waiting}) EXPECT_TRUE(std::filesystem::exists(state / (id + ".device.json"))) << id;
  EXPECT_TRUE(std::filesystem::exists(state / "mail1.outbox.json"));
  EXPECT_TRUE(std::filesystem::exists(state / "resumable1.send.enc"));
  ASSERT_TRUE(service->search({std::nullopt, 20, 0}).ok());  // transfers.db is still in use
  EXPECT_EQ(service->search({std::nullopt, 20, 0}).value().size(), 4u);

  release = true;
  EXPECT_TRUE(kst::test::wait_until([&] { return status(stuck) == "queued" || status(stuck) == "sending"; },
                                    std::chrono::seconds(20)))
      << status(stuck);
  service->wake_supervisor();
  EXPECT_TRUE(kst::test::wait_until([&] { return status(stuck) == "complete" && status(waiting) == "complete"; },
                                    std::chrono::seconds(20)))
      << status(stuck) << " " << status(waiting);
  service->stop();
  EXPECT_TRUE(driver->withdrawn().empty());
  EXPECT_TRUE(driver->told_cancelled().empty());
  EXPECT_TRUE(std::filesystem::exists(state / "resumable1.send.enc"));
}

// A cancel here reaches the other side of an internet transfer whatever this device still holds of
// it: a finished transfer, an id it no longer lists, an interrupted receive whose resume state it
// cannot read, and (with the cancel of everything) an e-mail send still queued. LAN transfers hear
// of it over the LAN, never through the server.
TEST_F(TransfersServiceTest, ACancelTellsTheOtherSideOfEveryInternetTransfer) {
  struct Row {
    const char* id;
    const char* direction;
    const char* status;
    const char* transport;
  };
  for (const Row& r : {Row{"done1", "send", "complete", "relay"}, Row{"in1", "receive", "interrupted", "relay"},
                       Row{"lan1", "receive", "interrupted", "lan"}, Row{"q1", "send", "queued", ""}}) {
    FilesendTransfer t;
    t.transfer_id = r.id;
    t.direction = r.direction;
    t.peer = "friend@example.org";
    t.status = r.status;
    t.transport = r.transport;
    service->book().upsert(t);
  }
  for (const char* id : {"done1", "gone1", "in1", "lan1"})
    EXPECT_TRUE(call("filesend_cancel", std::string(R"({"transferId":")") + id + R"("})").resolved()) << id;
  service->supervisor().pass();
  EXPECT_EQ(driver->told_cancelled(), (std::vector<std::string>{"done1", "gone1", "in1"}));
  EXPECT_EQ(service->book().find("in1")->status, "canceled");
  EXPECT_TRUE(call("filesend_cancel_all", "{}").resolved());
  service->supervisor().pass();
  EXPECT_EQ(driver->told_cancelled(), (std::vector<std::string>{"done1", "gone1", "in1", "q1"}));
}

TEST_F(TransfersServiceTest, OnlyFilesThisDeviceRecordedAsSavedMayBeOpened) {
  const auto saved = dir / "Downloads" / "photo.png";
  const auto other = dir / "Downloads" / "other.png";
  test::write_file(saved, "png");
  test::write_file(other, "png");
  received("r1", saved);

  EXPECT_FALSE(call("open_received_path", R"({"path":")" + other.string() + R"("})").resolved());
  EXPECT_EQ(call("open_received_path", R"({"path":"/etc/passwd"})").json, "This file is no longer available.");
  const std::string dotted = (dir / "Downloads" / "." / "photo.png").string();
  EXPECT_TRUE(call("open_received_path", R"({"path":")" + dotted + R"("})").resolved());
  EXPECT_TRUE(call("reveal_received_path", R"({"path":")" + saved.string() + R"("})").resolved());
  const auto canonical = std::filesystem::canonical(saved);
  EXPECT_EQ(opened, (std::vector<std::string>{canonical.string(), canonical.parent_path().string()}));

  // Recorded in transfers.db only (the list has dropped it): still the same file.
  service->book().take_all();
  EXPECT_TRUE(call("open_received_path", R"({"path":")" + saved.string() + R"("})").resolved());
  EXPECT_EQ(call("transfers_file_state", R"({"ids":["r1","nope"]})").json, R"({"r1":true})");
  std::filesystem::remove(saved);
  EXPECT_EQ(call("open_received_path", R"({"path":")" + saved.string() + R"("})").json,
            "This file is no longer available.");
  EXPECT_EQ(call("transfers_file_state", R"({"ids":["r1"]})").json, R"({"r1":false})");

  // A file clip saved here is let through as well, by its canonical path.
  saved_elsewhere = {(dir / "Downloads" / "." / "other.png").string()};
  EXPECT_TRUE(call("open_received_path", R"({"path":")" + other.string() + R"("})").resolved());
}

// The file-send side as the list finds it by need: its driver moves the list's sends, its cancel
// reaches a file arriving here, and it hears the list join at start and leave at stop.
class ScriptedRoutes final : public service::Service, public TransferRoutes {
 public:
  std::string_view name() const override { return "filesend"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override {}
  std::shared_ptr<TransferDriver> transfer_driver() override { return driver; }
  bool cancel_receipt(std::string_view id) override {
    cancelled.emplace_back(id);
    return true;
  }
  std::vector<std::string> waiting_receipts() override { return {}; }
  std::optional<std::int64_t> receipt_wait_left_ms(std::string_view) override { return wait_left(); }
  std::function<std::optional<std::int64_t>()> wait_left = [] { return std::optional<std::int64_t>(3'600'000); };
  void transfers_joined(TransfersService* list) override { joined.push_back(list); }

  std::shared_ptr<test::MemoryTransferDriver> driver = std::make_shared<test::MemoryTransferDriver>();
  std::vector<std::string> cancelled;
  std::vector<TransfersService*> joined;
};

TEST_F(TransfersServiceTest, BuiltBareItTakesTheFileSendRoutesAndTheMainWindowsSavedFilesByNeed) {
  service->stop();
  ScriptedRoutes routes;
  routes.driver->devices = {{"dev-c", "Desk"}};
  Guarded<std::optional<std::string>> tab;
  Guarded<std::optional<account::DeepLinkCode>> link;
  general::GeneralServiceParts slots;
  slots.pending_tab = &tab;
  slots.pending_deep_link = &link;
  general::GeneralService general(slots);
  ASSERT_TRUE(general.start(context).ok());
  context.started.push_back(&routes);
  context.started.push_back(&general);
  service = std::make_unique<TransfersService>();
  ASSERT_TRUE(service->start(context).ok());
  EXPECT_EQ(routes.joined, std::vector<TransfersService*>{service.get()});

  auto queued = service->queue_send("dev-c", {(dir / "a.txt").string()});
  ASSERT_TRUE(queued.ok());
  service->supervisor().pass();
  ASSERT_EQ(routes.driver->sends().size(), 1u);
  EXPECT_EQ(service->book().find(queued.value()[0].transfer_id)->status, "complete");

  FilesendTransfer arriving;
  arriving.transfer_id = "r1";
  arriving.direction = "receive";
  arriving.status = "receiving";
  service->book().upsert(arriving);
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":"r1"})").resolved());
  EXPECT_EQ(routes.cancelled, std::vector<std::string>{"r1"});

  // A file the main window was told of opens from the list as well; one it was not told of does not.
  const auto saved = dir / "Downloads" / "clip.txt";
  test::write_file(saved, "clip");
  EXPECT_FALSE(call("open_received_path", R"({"path":")" + saved.string() + R"("})").resolved());
  general.file_saved({"clip.txt", saved.string()});
  EXPECT_TRUE(call("open_received_path", R"({"path":")" + saved.string() + R"("})").resolved());

  service->stop();
  EXPECT_EQ(routes.joined, (std::vector<TransfersService*>{service.get(), nullptr}));
  service.reset();  // the destructor's stop leaves the routes alone
  EXPECT_EQ(routes.joined.size(), 2u);
}

TEST_F(TransfersServiceTest, PrivacySettingsRefuseUnknownWordsAndChangeNothing) {
  EXPECT_EQ(call("filesend_get_privacy", "{}").json, R"({"mode":"ask_first","perContact":{}})");
  ASSERT_TRUE(
      call("filesend_set_privacy", R"({"mode":"relay_default","perContact":{"a@x.org":"allow_direct"}})").resolved());
  EXPECT_EQ(call("filesend_set_privacy", R"({"mode":"Ask_first","perContact":{}})").json, "bad mode");
  EXPECT_EQ(call("filesend_set_privacy", R"({"mode":"ask_first","perContact":{"b@x.org":"force_relay","c":"x"}})").json,
            "bad override");
  EXPECT_EQ(call("filesend_get_privacy", "{}").json,
            R"({"mode":"relay_default","perContact":{"a@x.org":"allow_direct"}})");
  ASSERT_TRUE(call("filesend_set_privacy", R"({"mode":"ask_first","perContact":{}})").resolved());
  EXPECT_TRUE(context.settings->snapshot()->per_contact_direct.empty());

  EXPECT_TRUE(call("set_receiving_mode", R"({"mode":"always_ask"})").resolved());
  EXPECT_EQ(context.settings->snapshot()->receiving_mode, settings::ReceivingMode::kAlwaysAsk);
  EXPECT_FALSE(call("set_receiving_mode", R"({"mode":"sometimes"})").resolved());
  EXPECT_TRUE(call("set_auto_save_received", R"({"enabled":true})").resolved());
  EXPECT_TRUE(context.settings->snapshot()->auto_save_received);
}

// A pass lists the outbox, then sends one entry after another: a send cancelled while an earlier
// one is still dialling its away device never starts, nor comes back to the outbox.
TEST_F(TransfersServiceTest, ASendCancelledWhileTheOneBeforeItRunsNeverStarts) {
  ASSERT_TRUE(service->queue_send("dev-b", {(dir / "a.txt").string()}).ok());
  ASSERT_TRUE(service->queue_send("dev-b", {(dir / "b.bin").string()}).ok());
  std::mutex m;
  std::string dialled;  // the pass's first send, which waits for the answer
  std::atomic<bool> answer{false};
  driver->on_send = [&](const DeviceSend& send, const SendHooks&) {
    {
      std::lock_guard g(m);
      if (!dialled.empty()) return SendResult{SendEnd::kAway, "", 0};
      dialled = send.transfer_id;
    }
    while (!answer.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return SendResult{SendEnd::kAway, "", 0};
  };
  std::thread pass([&] { service->supervisor().pass(); });
  ASSERT_TRUE(kst::test::wait_until(
      [&] {
        std::lock_guard g(m);
        return !dialled.empty();
      },
      std::chrono::seconds(20)));
  std::string waiting;
  for (const auto& t : service->transfers())
    if (t.transfer_id != dialled) waiting = t.transfer_id;
  EXPECT_TRUE(call("filesend_cancel", R"({"transferId":")" + waiting + R"("})").resolved());
  EXPECT_EQ(service->book().find(waiting)->status, "canceled");
  answer = true;
  pass.join();
  EXPECT_EQ(service->book().find(waiting)->status, "canceled");
  EXPECT_EQ(service->book().find(dialled)->status, "queued");
  ASSERT_EQ(driver->sends().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "filesend_state" / (waiting + ".device.json")));
}

TEST_F(TransfersServiceTest, OnItsThreadASendStartsAtOnceAndAQuitLeavesTheRunningOneQueued) {
  service->stop();
  platform::MemoryThreadLauncher threads;
  context.threads = &threads;
  std::mutex m;
  std::condition_variable cv;
  bool started = false;
  driver->on_send = [&](const DeviceSend&, const SendHooks& hooks) {
    {
      std::lock_guard g(m);
      started = true;
    }
    cv.notify_all();
    // A long send: it ends only when its cancel flag is raised.
    while (!hooks.cancel->stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return SendResult{SendEnd::kInterrupted, "stopped", 0};
  };
  TransfersServiceParts parts;
  parts.driver = driver;
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  EXPECT_EQ(threads.last_spec.name, "filesend-supervisor");
  auto queued = service->queue_send("dev-b", {(dir / "a.txt").string()});
  ASSERT_TRUE(queued.ok());
  const std::string id = queued.value()[0].transfer_id;
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return started; }));
  }
  EXPECT_TRUE(
      kst::test::wait_until([&] { return service->book().find(id)->status == "sending"; }, std::chrono::seconds(20)));
  service->stop();
  EXPECT_EQ(service->book().find(id)->status, "sending");
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "filesend_state" / (id + ".device.json")));
  EXPECT_TRUE(driver->withdrawn().empty());  // a quit is no cancel: the device keeps what it has

  // The next start finds the entry and sends it again.
  driver->on_send = nullptr;
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  EXPECT_TRUE(kst::test::wait_until(
      [&] {
        auto t = service->book().find(id);
        return t && t->status == "complete";
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(driver->sends().size(), 2u);
}

// With nothing waiting the supervisor's thread sleeps until a wake or a change in the book: a
// queued send wakes it, an internet send parked in the e-mail outbox (which only the book hears
// of) does too, and the stop ends the sleep.
TEST_F(TransfersServiceTest, OnItsThreadTheSupervisorSleepsUntilWorkComesAndTheStop) {
  service->stop();
  platform::MemoryThreadLauncher threads;
  context.threads = &threads;
  std::mutex m;
  std::condition_variable cv;
  int sleeps = 0;
  const auto sleeps_past = [&](int seen) {
    std::unique_lock g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return sleeps > seen; });
  };
  const auto sleeps_now = [&] {
    std::lock_guard g(m);
    return sleeps;
  };
  TransfersServiceParts parts;
  parts.driver = driver;
  parts.supervisor_sleeping = [&] {
    {
      std::lock_guard g(m);
      ++sleeps;
    }
    cv.notify_all();
  };
  driver->reachable.emplace();
  (*driver->reachable)["friend@example.org"] = true;
  service = std::make_unique<TransfersService>(parts);
  ASSERT_TRUE(service->start(context).ok());
  ASSERT_TRUE(sleeps_past(0));

  const int idle = sleeps_now();
  auto queued = service->queue_send("dev-b", {(dir / "a.txt").string()});
  ASSERT_TRUE(queued.ok());
  const std::string id = queued.value()[0].transfer_id;
  EXPECT_TRUE(
      kst::test::wait_until([&] { return service->book().find(id)->status == "complete"; }, std::chrono::seconds(20)));
  ASSERT_TRUE(sleeps_past(idle));

  // Parked as an internet send parks it: the entry, then its row. The mail pass is due again.
  clock.advance(std::chrono::seconds(31));
  const ::kst::shared_files::OutboxEntry job{
      "m1", "friend@example.org", {(dir / "b.bin").string()}, static_cast<std::uint64_t>(clock.wall_ms()), 0};
  EmailOutbox mail{dir / "data" / "filesend_state"};
  ASSERT_TRUE(mail.write(job).ok());
  service->book().upsert(transfer_from_outbox_job(job, "queued", service->book().now_ms()));
  EXPECT_TRUE(kst::test::wait_until([&] { return driver->outbox_sends().size() == 1; }, std::chrono::seconds(20)));

  // Its send over, the entry gone: the next pass finds nothing waiting and sleeps again.
  const int before = sleeps_now();
  driver->outbox_send_ended("m1");
  ASSERT_TRUE(mail.remove("m1").ok());
  ASSERT_TRUE(sleeps_past(before));
  service->stop();
  EXPECT_EQ(driver->sends().size(), 1u);
}

// A file broken off on its way here waits for its sender as long as its part is held; the
// supervisor's thread, with nothing else to do, wakes by itself when that time is up and ends the
// row, no wake nor change of the book needed.
TEST_F(TransfersServiceTest, OnItsThreadAPartWaitingForItsSenderEndsItsRowWhenItsTimeIsUp) {
  service->stop();
  platform::MemoryThreadLauncher threads;
  context.threads = &threads;
  ScriptedRoutes routes;
  std::atomic<int> asked{0};
  routes.wait_left = [&]() -> std::optional<std::int64_t> {
    if (asked.fetch_add(1) == 0) return 50;  // 50 ms left, then none
    return std::nullopt;
  };
  context.started.push_back(&routes);
  service = std::make_unique<TransfersService>();
  ASSERT_TRUE(service->start(context).ok());
  FilesendTransfer parked;
  parked.transfer_id = "p1";
  parked.direction = "receive";
  parked.status = "interrupted";
  parked.transport = "lan";
  service->book().upsert(parked);
  EXPECT_TRUE(
      kst::test::wait_until([&] { return service->book().find("p1")->status == "error"; }, std::chrono::seconds(20)));
  EXPECT_EQ(service->book().find("p1")->error, std::string(kSenderDidNotContinue));
  EXPECT_EQ(asked.load(), 2);
  service->stop();
}

TEST(TransfersServiceNoFolders, WithoutADataFolderSendsAndHistoryFailWithASentence) {
  ManualClock clock{1};
  auto folders = platform::make_memory_known_folders({});
  service::ServiceContext context;
  context.clock = &clock;
  context.folders = folders.get();
  auto driver = std::make_shared<test::MemoryTransferDriver>();
  driver->devices = {{"dev-b", "B"}};
  TransfersService service({driver, nullptr, nullptr});
  ASSERT_TRUE(service.start(context).ok());
  test::TempDir dir;
  test::write_file(dir / "f", "x");
  auto queued = service.queue_send("dev-b", {(dir / "f").string()});
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error().message, "No folder is available for sends.");
  auto found = service.search({std::nullopt, 20, 0});
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "transfer history is unavailable");
}

}  // namespace
}  // namespace kst::desktop::transfers
