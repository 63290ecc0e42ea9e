#include "desktop/filesend/lan_file_commands.hpp"

#include <gtest/gtest.h>

#include "core/filesend/folder_offer.hpp"
#include "core/json/parse.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/desktop/filesend/lan_send_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;
using test_support::kMemberId;
using test_support::PipeMesh;

const crypto::Key32 kVaultSessionKey{Bytes(32, 0x61)};
constexpr const char* kDeskId = "0a000000";

// One device's commands: its own folders and settings, the vault's key, a sync folder both
// devices share, and the events and log lines it produced.
struct Device {
  std::unique_ptr<platform::KnownFolders> folders;
  std::unique_ptr<settings::SettingsStore> store;
  std::shared_ptr<kf::LanOfferInbox> inbox;
  std::shared_ptr<PipeMesh> mesh;
  platform::ScriptedDialogs dialogs;
  LanFileCommandContext ctx;
  std::vector<std::string> events, lines;
  std::vector<std::pair<std::string, Bytes>> broadcast;
  std::function<void(const kf::LanOfferSummary&)> on_start;  // a receipt's start, on its thread
  bool take_on_arrival = false;  // a file that arrives whole goes into the waiting list at once

  Device(const std::filesystem::path& home, const std::string& id, const std::filesystem::path& sync_root) {
    folders = platform::make_memory_known_folders(
        {.config = home / "config", .data = home / "data", .downloads = home / "Downloads"});
    settings::AppConfig c;
    c.device_id = id;
    c.device_name = id == kDeskId ? "Desk" : "Laptop";
    c.sync_root = sync_root;
    store = std::make_unique<settings::SettingsStore>(*folders, c);
    kf::LanOfferInbox::Parts p;
    p.session_key = [] { return std::optional<crypto::Key32>(kVaultSessionKey); };
    p.spool_folder = home / "spool";
    p.log = [](std::string_view) {};
    p.on_start = [this](const kf::LanOfferSummary& file) {
      if (on_start) on_start(file);
    };
    // Admitted as the program admits them: a place among the waiting files by the header.
    p.place = [incoming = ctx.incoming](const kf::OfferPlace& offer) { return incoming->place(offer_load(offer)); };
    p.unplace = [incoming = ctx.incoming](std::uint64_t ticket) { incoming->release(ticket); };
    p.on_received = [this](std::string_view, std::uint64_t) {
      if (take_on_arrival) (void)take_received_lan_files(ctx);
    };
    inbox = std::make_shared<kf::LanOfferInbox>(std::move(p));
    ctx.settings = store.get();
    ctx.folders = folders.get();
    ctx.dialogs = &dialogs;
    ctx.send.session_key = [] { return std::optional<crypto::Key32>(kVaultSessionKey); };
    ctx.send.from_name = [this] { return store->snapshot()->device_name; };
    ctx.send.retry_pause = std::chrono::milliseconds(10);
    ctx.send.threads = &platform::linux_thread_launcher();
    ctx.clock = &system_clock();
    ctx.inbox = [this] { return inbox; };
    ctx.emit = [this](std::string_view event, std::string_view payload) {
      events.push_back(std::string(event) + " " + std::string(payload));
    };
    ctx.broadcast_file = [this](std::string name, Bytes bytes) {
      broadcast.emplace_back(std::move(name), std::move(bytes));
      return true;
    };
    ctx.log = [this](std::string_view line) { lines.emplace_back(line); };
  }

  // Sends go to `to`'s inbox over stream pairs.
  void link_to(Device& to) {
    mesh = std::make_shared<PipeMesh>(to.inbox, kf::kResumableOfferProtocol);
    ctx.send.runtime = [m = mesh]() -> std::shared_ptr<sync::LanRuntime> { return m; };
  }
  void set(const std::function<void(settings::AppConfig&)>& change) {
    settings::AppConfig c = store->copy();
    change(c);
    store = std::make_unique<settings::SettingsStore>(*folders, c);
    ctx.settings = store.get();
  }
};

struct LanFileCommands : ::testing::Test {
  test::TempDir tmp;
  Device desk{tmp / "desk", kDeskId, tmp / "sync"};
  Device laptop{tmp / "laptop", kMemberId, tmp / "sync"};

  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto p = tmp / name;
    test::write_file(p, content);
    return p;
  }
  std::filesystem::path sparse(const std::string& name, std::uint64_t size) {
    const auto p = file(name, "");
    std::filesystem::resize_file(p, size);
    return p;
  }
  std::size_t outbox_files() {
    const auto dir = tmp / "sync" / "outbox" / kMemberId;
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".kstfile") ++n;
    return n;
  }
};

// A file that arrived is the waiting list's without a page's poll, and the list says when it has
// no room left for more (the inbox asks it for a place before it takes an offer's bytes).
TEST_F(LanFileCommands, ArrivedFilesWaitInTheListWithoutAPollAndItsRoomIsAsked) {
  desk.link_to(laptop);
  ASSERT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, file("notes.txt", "some notes"), std::nullopt).ok());
  desk.mesh->join();
  const auto taken = take_received_lan_files(laptop.ctx);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].name, "notes.txt");
  EXPECT_EQ(taken[0].from_name, "Desk");
  EXPECT_TRUE(laptop.inbox->take_pending().empty());
  ASSERT_EQ(laptop.ctx.incoming->list().size(), 1u);
  EXPECT_EQ(laptop.ctx.incoming->place({0, kIncomingDiskBudget}), 0u);
  std::vector<IncomingLanFiles::Ticket> places;
  for (std::size_t i = 1; i < kIncomingFilesMax; ++i) places.push_back(laptop.ctx.incoming->place({1, 0}));
  EXPECT_EQ(std::count(places.begin(), places.end(), 0u), 0);
  EXPECT_EQ(laptop.ctx.incoming->place({1, 0}), 0u);
  for (auto ticket : places) laptop.ctx.incoming->release(ticket);
  EXPECT_EQ(poll_incoming_lan_files(laptop.ctx).size(), 1u);
}

TEST_F(LanFileCommands, APathReachesTheDeviceWithThrottledProgressAndIsSavedInDownloads) {
  desk.link_to(laptop);
  const std::string content(3 * kf::kOfferChunkSize + 10, 'q');
  auto sent = send_file_path_to_device(desk.ctx, kMemberId, file("minutes.txt", content), "lanp-1-1");
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  desk.mesh->join();
  ASSERT_FALSE(desk.events.empty());
  EXPECT_EQ(desk.events.back(),
            "lanfile-progress {\"direction\":\"send\",\"id\":\"lanp-1-1\",\"kind\":\"progress\",\"name\":\"\","
            "\"fromName\":\"\",\"done\":3145738,\"total\":3145738,\"message\":\"\"}");
  EXPECT_LT(desk.events.size(), 5u);  // the first and the last; the chunks between come within 250 ms

  auto offers = poll_incoming_lan_files(laptop.ctx);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "minutes.txt");
  EXPECT_EQ(offers[0].from_name, "Desk");
  EXPECT_EQ(offers[0].size, content.size());
  EXPECT_EQ(poll_incoming_lan_files(laptop.ctx).size(), 1u);  // the whole list, each time

  std::vector<std::pair<std::string, std::string>> arrivals;
  laptop.ctx.received = [&](std::string name, std::string path) { arrivals.emplace_back(name, path); };
  auto saved = save_incoming_lan_file(laptop.ctx, offers[0].transfer_id);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(std::filesystem::path(saved.value()), tmp / "laptop" / "Downloads" / "minutes.txt");
  // The save is an arrival for the pages' "Received ..." dialog.
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0], std::make_pair(std::string("minutes.txt"), saved.value()));
  EXPECT_EQ(test::read_file(saved.value()), content);
  EXPECT_EQ(laptop.lines.back(), "lan file-send: saved incoming file (3145738 bytes)");
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());
  auto again = save_incoming_lan_file(laptop.ctx, offers[0].transfer_id);
  EXPECT_EQ(again.error().message, "No such incoming file transfer.");
}

// A Save answered at a file's start, while it still arrives: the file goes into Downloads as it
// comes and is told saved once whole (the "Received ..." dialog, the log, the end of the receiving
// row), and nothing waits after it. A Decline at the start stops the receipt and keeps nothing.
TEST_F(LanFileCommands, AFileSavedOrDeclinedWhileItArrives) {
  desk.link_to(laptop);
  const std::string content(3 * kf::kOfferChunkSize + 10, 'r');
  std::vector<std::pair<std::string, std::string>> arrivals;
  laptop.ctx.received = [&](std::string name, std::string path) { arrivals.emplace_back(name, path); };
  std::optional<commands::CmdResult<std::string>> answer;
  laptop.on_start = [&](const kf::LanOfferSummary& f) { answer = save_incoming_lan_file(laptop.ctx, f.transfer_id); };
  ASSERT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, file("live.bin", content), std::nullopt).ok());
  desk.mesh->join();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "no start");
  EXPECT_EQ(answer->value(), "");  // the path comes with the arrival, once the file is whole
  const auto downloads = tmp / "laptop" / "Downloads";
  EXPECT_EQ(test::read_file(downloads / "live.bin"), content);
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0], std::make_pair(std::string("live.bin"), (downloads / "live.bin").string()));
  EXPECT_EQ(laptop.lines.back(), "lan file-send: saved incoming file (3145738 bytes)");
  ASSERT_FALSE(laptop.events.empty());
  EXPECT_NE(laptop.events.back().find("\"direction\":\"receive\""), std::string::npos) << laptop.events.back();
  EXPECT_NE(laptop.events.back().find("\"done\":3145738,\"total\":3145738"), std::string::npos);
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());

  laptop.on_start = [&](const kf::LanOfferSummary& f) { decline_incoming_lan_file(laptop.ctx, f.transfer_id); };
  (void)send_file_path_to_device(desk.ctx, kMemberId, file("declined.bin", content), std::nullopt);
  desk.mesh->join();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(downloads)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"live.bin"});
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "laptop" / "spool"));
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());

  // With no spool folder the file arrives into memory; a Save given meanwhile saves it once whole.
  kf::LanOfferInbox::Parts memory;
  memory.session_key = [] { return std::optional<crypto::Key32>(kVaultSessionKey); };
  memory.log = [](std::string_view) {};
  memory.on_start = [&](const kf::LanOfferSummary& f) { answer = save_incoming_lan_file(laptop.ctx, f.transfer_id); };
  // The whole file is the program's at once, as the service takes it.
  memory.on_received = [&](std::string_view, std::uint64_t) { (void)take_received_lan_files(laptop.ctx); };
  laptop.inbox = std::make_shared<kf::LanOfferInbox>(std::move(memory));
  desk.link_to(laptop);
  answer.reset();
  ASSERT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, file("memory.bin", content), std::nullopt).ok());
  desk.mesh->join();
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "no start");
  EXPECT_EQ(test::read_file(downloads / "memory.bin"), content);
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[1].first, "memory.bin");
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());
}

TEST_F(LanFileCommands, AnAbsentDeviceGetsAFolderOfferThatTheOtherDeviceSavesOrDeclines) {
  desk.link_to(laptop);
  desk.mesh->member_absent = true;
  ASSERT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, file("a.txt", "folder road"), std::nullopt).ok());
  ASSERT_TRUE(
      send_file_to_device(desk.ctx, kMemberId, "b.txt", "text/plain", as_bytes(std::string_view("bytes"))).ok());
  EXPECT_EQ(outbox_files(), 2u);
  EXPECT_TRUE(desk.events.empty());

  auto offers = poll_incoming_lan_files(laptop.ctx);
  ASSERT_EQ(offers.size(), 2u);
  const std::string first = offers[0].name == "a.txt" ? offers[0].transfer_id : offers[1].transfer_id;
  const std::string second = offers[0].name == "a.txt" ? offers[1].transfer_id : offers[0].transfer_id;
  EXPECT_EQ(poll_incoming_lan_files(laptop.ctx).size(), 2u);  // found again, entered once
  auto saved = save_incoming_lan_file(laptop.ctx, first);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(test::read_file(saved.value()), "folder road");
  decline_incoming_lan_file(laptop.ctx, second);
  decline_incoming_lan_file(laptop.ctx, "no-such-id");
  EXPECT_EQ(outbox_files(), 0u);
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());
}

TEST_F(LanFileCommands, SizeFolderAndRoadFailuresAnswerTheirTexts) {
  desk.link_to(laptop);
  desk.mesh->member_absent = true;
  // The path checks come before the device id.
  std::filesystem::create_directories(tmp / "folder");
  auto r = send_file_path_to_device(desk.ctx, "not-an-id", tmp / "folder", std::nullopt);
  EXPECT_EQ(r.error().message, "Folders cannot be sent; pick a file instead.");
  EXPECT_EQ(r.error().kind, ErrorKind::kValidation);
  EXPECT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, sparse("exact.bin", 2'147'483'648), std::nullopt)
                  .error()
                  .message.starts_with("That device is not on this network"));
  r = send_file_path_to_device(desk.ctx, kMemberId, sparse("over.bin", 2'147'483'649), std::nullopt);
  EXPECT_EQ(r.error().message,
            "File is 2049 MB, over the 2048 MB limit for a direct device send. Link both devices to your account to "
            "send it over the internet.");
  EXPECT_EQ(send_file_path_to_device(desk.ctx, "0B000000", file("x", "x"), std::nullopt).error().message,
            "Invalid device id.");
  EXPECT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, sparse("fits.bin", 52'428'800), std::nullopt).ok());
  r = send_file_path_to_device(desk.ctx, kMemberId, sparse("fallback.bin", 52'428'801), std::nullopt);
  EXPECT_EQ(r.error().message,
            "That device is not on this network right now, and the sync-folder fallback cannot carry more than 50 MB "
            "(this file is 51 MB). Try again when both devices are on the same network, or link them to your account "
            "to send it over the internet.");

  desk.set([](settings::AppConfig& c) { c.sync_root.reset(); });
  r = send_file_path_to_device(desk.ctx, kMemberId, file("y", "y"), std::nullopt);
  EXPECT_EQ(r.error().message, "Recipient is not on the LAN and no sync folder is configured.");
  EXPECT_EQ(r.error().kind, ErrorKind::kInternal);
  r = send_file_to_device(desk.ctx, kMemberId, "y", "text/plain", as_bytes(std::string_view("y")));
  EXPECT_EQ(r.error().kind, ErrorKind::kStorage);

  EXPECT_EQ(lan_offer_error_text(62'914'560, 52'428'800),
            "File is 60 MB. That device is running an older Kestralon that accepts at most 50 MB over the local "
            "network. Update it, or link both devices to your account to send this file over the internet.");
  EXPECT_EQ(lan_offer_error_text(10, 9),
            "This file could not be offered to that device: 10 bytes is over a 9 byte limit.");
}

TEST_F(LanFileCommands, TheBroadcastObeysMaxClipSizeOnBothRoads) {
  desk.set([](settings::AppConfig& c) { c.max_clip_bytes = 26'214'400; });
  auto over = send_file_path(desk.ctx, sparse("big.bin", 30'000'000));
  EXPECT_EQ(over.error().message,
            "File is 29 MB, over the 25 MB limit for a same-network device send. Raise \"Max clip size\" in Settings, "
            "or link both devices to your account to send it over the internet.");
  desk.dialogs.answer_files(std::optional<std::vector<platform::DialogEntry>>(
      std::vector<platform::DialogEntry>{platform::DialogEntry::local(tmp / "big.bin")}));
  EXPECT_EQ(send_file(desk.ctx).error().message, over.error().message);
  EXPECT_TRUE(desk.broadcast.empty());

  auto named = send_file_path(desk.ctx, file("small.txt", "small"));
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named.value(), "small.txt");
  desk.dialogs.answer_files(std::optional<std::vector<platform::DialogEntry>>());  // cancelled
  EXPECT_TRUE(send_file(desk.ctx).ok());
  desk.set([](settings::AppConfig& c) { c.max_clip_bytes = 0; });
  EXPECT_TRUE(send_file_path(desk.ctx, tmp / "big.bin").ok());
  ASSERT_EQ(desk.broadcast.size(), 2u);
  EXPECT_EQ(desk.broadcast[0].first, "small.txt");
  EXPECT_EQ(desk.broadcast[1].second.size(), 30'000'000u);
  EXPECT_EQ(send_file_path(desk.ctx, tmp.path()).error().message, "Folders cannot be sent; drop a file instead.");
}

TEST_F(LanFileCommands, AFailedSaveKeepsTheFileWaitingUnlessItsNameIsUnsafe) {
  desk.link_to(laptop);
  ASSERT_TRUE(
      send_file_path_to_device(desk.ctx, kMemberId, file("keep.bin", std::string(70'000, 'k')), std::nullopt).ok());
  desk.mesh->join();
  auto offers = poll_incoming_lan_files(laptop.ctx);
  ASSERT_EQ(offers.size(), 1u);
  // A save folder that cannot be made: the entry and its spool file stay.
  test::write_file(tmp / "blocked", "a file where the folder should be");
  laptop.set([&](settings::AppConfig& c) { c.save_dir = tmp / "blocked" / "inside"; });
  EXPECT_FALSE(save_incoming_lan_file(laptop.ctx, offers[0].transfer_id).ok());
  ASSERT_EQ(poll_incoming_lan_files(laptop.ctx).size(), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "laptop" / "spool"), {}), 1);
  laptop.set([&](settings::AppConfig& c) { c.save_dir = tmp / "saves"; });
  auto saved = save_incoming_lan_file(laptop.ctx, offers[0].transfer_id);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(std::filesystem::file_size(saved.value()), 70'000u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp / "laptop" / "spool"), {}), 0);

  // A name that can never be saved is dropped, its outbox file with it.
  desk.mesh->member_absent = true;
  ASSERT_TRUE(send_file_to_device(desk.ctx, kMemberId, "..", "text/plain", as_bytes(std::string_view("x"))).ok());
  offers = poll_incoming_lan_files(laptop.ctx);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(save_incoming_lan_file(laptop.ctx, offers[0].transfer_id).error().message,
            "received file has an unsafe filename");
  EXPECT_TRUE(poll_incoming_lan_files(laptop.ctx).empty());
  EXPECT_EQ(outbox_files(), 0u);
}

kf::PendingLanOffer memory_offer(std::string id, std::uint64_t size);
kf::PendingLanOffer spooled_offer(std::string id, std::uint64_t size);

// A LAN file's one admission is its place, taken by its header and counted as its entry will be
// (the spool file's bytes, a 16-byte tag a chunk): a file that fits by its size but not by its tag
// is refused to its sender before any byte; one that fits arrives into the list, also when a
// folder offer came while its bytes did (the folder offer then finds no room).
TEST_F(LanFileCommands, ALanFileAdmittedByItsHeaderIsNeverDroppedOnArrival) {
  desk.link_to(laptop);
  laptop.take_on_arrival = true;
  constexpr std::uint64_t kSize = 70'000;  // one chunk
  struct Case {
    std::uint64_t room;  // the disk budget left beside what waits
    bool arrives;
  };
  for (const Case c : {Case{kSize, false}, Case{kSize + 16, true}}) {
    laptop.ctx.incoming->clear();
    std::vector<IncomingLanFile> full;
    full.push_back({spooled_offer("big", kIncomingDiskBudget - 16 - c.room), OfferSource::kLan});
    ASSERT_TRUE(laptop.ctx.incoming->admit(std::move(full)).empty());
    const std::string name = "edge-" + std::to_string(c.room) + ".bin";
    auto sent = send_file_path_to_device(desk.ctx, kMemberId, file(name, std::string(kSize, 'e')), std::nullopt);
    desk.mesh->join();
    EXPECT_EQ(sent.ok(), c.arrives) << c.room;
    if (!c.arrives) {
      EXPECT_EQ(sent.error().message, kf::kInboxFullText);
    }
    const auto waiting = laptop.ctx.incoming->list();
    EXPECT_EQ(waiting.size(), c.arrives ? 2u : 1u) << c.room;
    EXPECT_EQ(waiting.back().name, c.arrives ? name : "f");
  }

  // 31 waiting; a folder offer is found by a poll while the LAN file's bytes come.
  laptop.ctx.incoming->clear();
  std::vector<IncomingLanFile> many;
  for (std::size_t i = 0; i + 1 < kIncomingFilesMax; ++i)
    many.push_back({memory_offer("w" + std::to_string(i), 1), OfferSource::kLan});
  ASSERT_TRUE(laptop.ctx.incoming->admit(std::move(many)).empty());
  desk.mesh->member_absent = true;
  ASSERT_TRUE(
      send_file_to_device(desk.ctx, kMemberId, "folder.txt", "text/plain", as_bytes(std::string_view("f"))).ok());
  desk.mesh->member_absent = false;
  laptop.on_start = [&](const kf::LanOfferSummary&) { (void)poll_incoming_lan_files(laptop.ctx); };
  ASSERT_TRUE(send_file_path_to_device(desk.ctx, kMemberId, file("lan.txt", "over the LAN"), std::nullopt).ok());
  desk.mesh->join();
  laptop.on_start = nullptr;
  const auto waiting = laptop.ctx.incoming->list();
  ASSERT_EQ(waiting.size(), kIncomingFilesMax);
  EXPECT_EQ(waiting.back().name, "lan.txt");
  EXPECT_TRUE(std::any_of(laptop.events.begin(), laptop.events.end(),
                          [](const std::string& e) { return e.find("too many pending offers") != std::string::npos; }));
  EXPECT_EQ(outbox_files(), 1u);  // the folder offer waits in the outbox for room
}

kf::PendingLanOffer memory_offer(std::string id, std::uint64_t size) {
  kf::PendingLanOffer o;
  o.transfer_id = std::move(id);
  o.name = "f";
  o.size = size;
  o.body = Bytes();  // held against the budget at its declared size
  return o;
}

kf::PendingLanOffer spooled_offer(std::string id, std::uint64_t size) {
  kf::PendingLanOffer o;
  o.transfer_id = std::move(id);
  o.name = "f";
  o.size = size;
  // A chunk size past the size: one chunk, 16 bytes over the size on disk.
  o.body = kf::SpooledBody{nullptr, {}, 0xFFFFFFFFu};
  return o;
}

// A poll's scan that read a folder offer's outbox file just before a save or a decline took the
// entry brings it back no more; a failed save's put-back is admitted as before.
TEST(IncomingLanFiles, AFolderOfferTakenOutIsNotAdmittedAgainFromAStaleScan) {
  IncomingLanFiles list;
  const auto scan = [&](std::initializer_list<const char*> ids) {
    std::vector<IncomingLanFile> found;
    for (const char* id : ids) found.push_back({memory_offer(id, 1), OfferSource::kFolder});
    EXPECT_TRUE(list.admit(std::move(found)).empty());
    std::vector<std::string> listed;
    for (const auto& e : list.list()) listed.push_back(e.transfer_id);
    return listed;
  };
  ASSERT_EQ(scan({"saved", "declined", "failed"}), (std::vector<std::string>{"saved", "declined", "failed"}));
  auto saved = list.take_for_save("saved");
  ASSERT_TRUE(saved.ok());
  list.release(saved->held);
  ASSERT_TRUE(list.take("declined").ok());
  auto failed = list.take_for_save("failed");
  ASSERT_TRUE(failed.ok());
  list.put_back(std::move(*failed));
  EXPECT_EQ(scan({"saved", "declined", "failed", "new"}), (std::vector<std::string>{"failed", "new"}));
}

// The limits hold for a LAN offer's place (asked by its header) and for a folder offer at the
// poll alike, counting the entries and the places.
TEST(IncomingLanFilesLimits, EntriesMemoryAndDiskBudgets) {
  {
    IncomingLanFiles list;
    std::vector<IncomingLanFile> first;
    for (int i = 0; i < 30; ++i) first.push_back({memory_offer("m" + std::to_string(i), 1), OfferSource::kLan});
    EXPECT_TRUE(list.admit(std::move(first)).empty());
    const auto place = list.place({1, 0});  // the 31st
    EXPECT_NE(place, 0u);
    std::vector<IncomingLanFile> two;
    two.push_back({memory_offer("m31", 1), OfferSource::kFolder});  // the 32nd
    two.push_back({memory_offer("m32", 1), OfferSource::kFolder});
    two.push_back({memory_offer("m0", 1), OfferSource::kLan});  // pending already: dropped silently
    auto refused = list.admit(std::move(two));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].transfer_id, "m32");
    EXPECT_EQ(refused[0].reason, "too many pending offers");
    EXPECT_EQ(list.place({1, 0}), 0u);
    // The place's file arrives into a full list all the same.
    std::vector<IncomingLanFile> arrived;
    arrived.push_back({memory_offer("placed", 1), OfferSource::kLan});
    EXPECT_TRUE(list.admit(std::move(arrived)).empty());
    list.release(place);
    EXPECT_EQ(list.list().size(), 32u);
  }
  struct Budget {
    OfferLoad held, over, fits, other;  // `other` is not held against this budget
    std::string reason;
  };
  for (const Budget& b : {Budget{{200'000'000, 0}, {9'715'201, 0}, {9'715'200, 0}, {0, 100}, "memory"},
                          Budget{{0, 4'000'000'000}, {0, 294'967'297}, {0, 294'967'296}, {10, 0}, "disk"}}) {
    IncomingLanFiles list;
    std::vector<IncomingLanFile> v;
    v.push_back({b.held.memory ? memory_offer("held", b.held.memory) : spooled_offer("held", b.held.spooled - 16),
                 OfferSource::kLan});
    ASSERT_TRUE(list.admit(std::move(v)).empty());
    EXPECT_EQ(list.place(b.over), 0u) << b.reason;
    std::vector<IncomingLanFile> folder;
    folder.push_back({b.over.memory ? memory_offer("over", b.over.memory) : spooled_offer("over", b.over.spooled - 16),
                      OfferSource::kFolder});
    auto refused = list.admit(std::move(folder));
    ASSERT_EQ(refused.size(), 1u) << b.reason;
    EXPECT_EQ(refused[0].reason, "pending offers would exceed the " + b.reason + " budget");
    EXPECT_NE(list.place(b.fits), 0u) << b.reason;
    EXPECT_NE(list.place(b.other), 0u) << b.reason;
  }
  {
    // A file taken out for a save keeps its room: the place asked meanwhile is refused, and a
    // failed save puts the file back.
    IncomingLanFiles list;
    std::vector<IncomingLanFile> v;
    for (std::size_t i = 0; i < kIncomingFilesMax; ++i)
      v.push_back({memory_offer("s" + std::to_string(i), 1), OfferSource::kLan});
    ASSERT_TRUE(list.admit(std::move(v)).empty());
    auto taken = list.take_for_save("s3");
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(list.place({1, 0}), 0u);
    list.put_back(std::move(*taken));
    ASSERT_EQ(list.list().size(), kIncomingFilesMax);
    EXPECT_EQ(list.list()[3].transfer_id, "s3");
    auto saved = list.take_for_save("s3");
    ASSERT_TRUE(saved.ok());
    list.release(saved->held);  // saved: its room goes
    EXPECT_NE(list.place({1, 0}), 0u);
  }
}

}  // namespace
}  // namespace kst::desktop::filesend
