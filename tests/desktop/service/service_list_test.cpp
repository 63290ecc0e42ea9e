#include "desktop/service/service_list.hpp"

#include <gtest/gtest.h>

#include "core/mesh/mesh_state.hpp"
#include "core/testing/manual_clock.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/lan_session_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::service {
namespace {

// What the test services did, in order ("start a", "stop b"...).
using Journal = std::vector<std::string>;

class Recorder : public Service {
 public:
  Recorder(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(ServiceContext&) override {
    journal_.push_back("start " + name_);
    return {};
  }
  void stop() override { journal_.push_back("stop " + name_); }

 protected:
  std::string name_;
  Journal& journal_;
};

// A service other services depend on by this interface.
class Clipboardish : public Recorder {
 public:
  using Recorder::Recorder;
};

class NeedsClipboardish final : public Recorder {
 public:
  using Recorder::Recorder;
  Status start(ServiceContext& context) override {
    KST_TRY(found_, context.need<Clipboardish>(name_, "clipboardish"));
    return Recorder::start(context);
  }
  Clipboardish* found_ = nullptr;
};

// A service that declares what it needs by name.
class Declares final : public Recorder {
 public:
  Declares(std::string name, Journal& journal, std::vector<std::string> needs)
      : Recorder(std::move(name), journal), needs_(std::move(needs)) {}
  std::vector<std::string_view> needs() const override { return {needs_.begin(), needs_.end()}; }

 private:
  std::vector<std::string> needs_;
};

class Fails final : public Recorder {
 public:
  using Recorder::Recorder;
  Status start(ServiceContext&) override { return Error("no data dir"); }
};

// A service answering LAN kinds; each handler notes the kind and the mesh it was served over.
class Routes final : public Recorder {
 public:
  Routes(std::string name, Journal& journal, std::vector<std::string> kinds, std::vector<const void*>& meshes)
      : Recorder(std::move(name), journal), kinds_(std::move(kinds)), meshes_(meshes) {}
  std::vector<LanRoute> lan_routes() override {
    std::vector<LanRoute> routes;
    for (const auto& kind : kinds_)
      routes.push_back({kind, [this, kind](::kst::lan::Session&, ::kst::mesh::MeshState& mesh) {
                          journal_.push_back("serve " + kind);
                          meshes_.push_back(&mesh);
                          return Status{};
                        }});
    return routes;
  }

 private:
  std::vector<std::string> kinds_;
  std::vector<const void*>& meshes_;
};

struct ServiceListFixture : ::testing::Test {
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  ManualClock clock;
  Journal journal;
  std::vector<std::string> lines;
  ServiceContext context() {
    ServiceContext c;
    c.clock = &clock;
    c.folders = folders.get();
    c.log = [this](std::string_view line) { lines.emplace_back(line); };
    return c;
  }
};

TEST_F(ServiceListFixture, StartsInOrderAndStopsInReverse) {
  ServiceList list(context());
  auto base = list.add(std::make_shared<Clipboardish>("clipboardish", journal));
  auto user = list.add(std::make_shared<NeedsClipboardish>("user", journal));
  list.add(std::make_shared<Declares>("last", journal, std::vector<std::string>{"user", "elsewhere"}));
  ASSERT_TRUE(list.start().ok());
  // Each start is logged in its turn, with what the service needs.
  EXPECT_EQ(lines, (std::vector<std::string>{"service 1/3 clipboardish started; needs nothing",
                                             "service 2/3 user started; needs nothing",
                                             "service 3/3 last started; needs user, elsewhere"}));
  EXPECT_EQ(user->found_, base.get());
  EXPECT_EQ(list.find<NeedsClipboardish>(), user.get());
  list.stop();
  list.stop();  // once only
  EXPECT_EQ(journal,
            (Journal{"start clipboardish", "start user", "start last", "stop last", "stop user", "stop clipboardish"}));
  EXPECT_EQ(list.find<NeedsClipboardish>(), nullptr);
}

// A missing dependency or a failed start: the line names the service and what it lacks, and the
// services already started are stopped in reverse.
TEST_F(ServiceListFixture, AFailedStartNamesTheServiceAndStopsWhatStarted) {
  struct Case {
    bool dependency_listed_after;
    bool fails;
    std::string error;
    std::size_t count;  // services in the list
  };
  const Case cases[] = {
      {true, false, "service user did not start: service user needs clipboardish, which is not started", 4},
      {false, true, "service broken did not start: no data dir", 5},
  };
  for (const Case& c : cases) {
    journal.clear();
    lines.clear();
    ServiceList list(context());
    list.add(std::make_shared<Recorder>("first", journal));
    list.add(std::make_shared<Recorder>("second", journal));
    if (c.fails) list.add(std::make_shared<Fails>("broken", journal));
    list.add(std::make_shared<NeedsClipboardish>("user", journal));
    list.add(std::make_shared<Clipboardish>("clipboardish", journal));
    const Status st = list.start();
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error().to_string(), c.error);
    const std::string of = "/" + std::to_string(c.count) + " ";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"service 1" + of + "first started; needs nothing",
                                        "service 2" + of + "second started; needs nothing", "error: " + c.error}));
    EXPECT_EQ(journal, (Journal{"start first", "start second", "stop second", "stop first"}));
    EXPECT_EQ(list.running(), 0u);
  }
}

// Each service starts after what it declares it needs, otherwise in the order added; a name the
// list does not hold leaves the order alone; needs that go round start nothing.
TEST_F(ServiceListFixture, StartsWhatEachServiceNeedsFirstAndRefusesACycle) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<std::string>>> added;
    Journal started;
    std::string error;
  };
  const Case cases[] = {
      {{{"a", {}}, {"b", {"a"}}, {"c", {}}}, {"start a", "start b", "start c"}, ""},
      {{{"user", {"base"}}, {"other", {}}, {"base", {}}}, {"start other", "start base", "start user"}, ""},
      {{{"c", {"b"}}, {"b", {"a"}}, {"a", {}}}, {"start a", "start b", "start c"}, ""},
      {{{"a", {"elsewhere"}}, {"b", {}}}, {"start a", "start b"}, ""},
      {{{"x", {}}, {"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}},
       {},
       "service a did not start: its needs form a cycle: a -> b -> c -> a"},
      {{{"self", {"self"}}}, {}, "service self did not start: its needs form a cycle: self -> self"},
  };
  for (const Case& c : cases) {
    journal.clear();
    lines.clear();
    {
      ServiceList list(context());
      for (const auto& [name, needs] : c.added) list.add(std::make_shared<Declares>(name, journal, needs));
      const Status st = list.start();
      if (c.error.empty()) {
        ASSERT_TRUE(st.ok()) << st.error().to_string();
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().to_string(), c.error);
        EXPECT_EQ(lines, (std::vector<std::string>{"error: " + c.error}));
        EXPECT_EQ(list.running(), 0u);
      }
    }
    Journal starts;
    for (const auto& line : journal)
      if (line.starts_with("start ")) starts.push_back(line);
    EXPECT_EQ(starts, c.started) << (c.added.empty() ? "" : c.added.front().first);
  }
}

TEST_F(ServiceListFixture, EachMeshServesTheRunningServicesKindsOverItsOwnState) {
  std::vector<const void*> meshes;
  ServiceList list(context());
  list.add(std::make_shared<Routes>("usage", journal, std::vector<std::string>{"usage"}, meshes));
  list.add(std::make_shared<Routes>("control", journal, std::vector<std::string>{"displays", "control_grant"}, meshes));
  ASSERT_TRUE(list.start().ok());
  ::kst::mesh::MeshState first(clock, {}, "0a000001");
  ::kst::mesh::MeshState second(clock, {}, "0a000001");
  ::kst::lan::RequestHandlers a, b;
  ASSERT_TRUE(list.register_lan_routes(a, first).ok());
  ASSERT_TRUE(list.register_lan_routes(b, second).ok());
  auto pair = test::stream_pair();
  ::kst::lan::Session session(*pair.a, ::kst::lan::PeerHello{"0b000002", "Desk", 19, std::nullopt}, std::nullopt);
  for (const auto* handlers : {&a, &b})
    for (std::string_view kind : {"usage", "displays", "control_grant"}) {
      const ::kst::lan::RequestHandler* serve = handlers->find(kind);
      ASSERT_NE(serve, nullptr) << kind;
      EXPECT_TRUE((*serve)(session).ok());
    }
  EXPECT_EQ(meshes, (std::vector<const void*>{&first, &first, &first, &second, &second, &second}));
  EXPECT_EQ(a.find("fileoffer"), nullptr);

  // A kind two services claim, and one the protocol does not know, name the service.
  list.stop();
  journal.clear();
  ServiceList clash(context());
  clash.add(std::make_shared<Routes>("usage", journal, std::vector<std::string>{"usage"}, meshes));
  clash.add(std::make_shared<Routes>("copy", journal, std::vector<std::string>{"usage"}, meshes));
  ASSERT_TRUE(clash.start().ok());
  ::kst::lan::RequestHandlers c;
  const Status twice = clash.register_lan_routes(c, first);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().to_string(), "service copy: LAN kind usage: LAN request kind usage already has a handler");
  ServiceList odd(context());
  odd.add(std::make_shared<Routes>("odd", journal, std::vector<std::string>{"nonsense"}, meshes));
  ASSERT_TRUE(odd.start().ok());
  ::kst::lan::RequestHandlers d;
  const Status unknown = odd.register_lan_routes(d, first);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().to_string(), "service odd: LAN kind nonsense: no LAN request kind nonsense");
}

}  // namespace
}  // namespace kst::desktop::service
