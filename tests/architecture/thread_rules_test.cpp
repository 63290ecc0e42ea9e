// "No detached threads; every thread has an owner that joins it" (docs/architecture.md), checked
// on every source file of core/, platform/ and desktop/: a thread is made through the thread layer
// (platform/threads, desktop/app/thread_owner, a service's own handles), so `std::thread`,
// `std::jthread` and `pthread_create` appear only in the files of the allow-list below, each with
// why its threads are joined there, and nothing anywhere calls `.detach()` or `pthread_detach`
// outside it. A stale entry (a file that no longer does what it is allowed) fails too. Comments
// and literals are not read, so a sentence about threads passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/source_dir.hpp"
#include "tests/support/source_tokens.hpp"

namespace {

struct ThreadUse {
  int line = 0;
  std::string what;  // "std::thread", "std::jthread", "pthread_create", "detach", "pthread_detach"
  friend bool operator==(const ThreadUse&, const ThreadUse&) = default;
};

// Every raw thread start and every detach of one source text, in order.
std::vector<ThreadUse> thread_rules_scan(std::string_view source) {
  const auto t = kst::test::source_tokens(source);
  std::vector<ThreadUse> out;
  for (std::size_t k = 0; k < t.size(); ++k) {
    const std::string& w = t[k].text;
    if (w == "std" && k + 2 < t.size() && t[k + 1].text == "::" &&
        (t[k + 2].text == "thread" || t[k + 2].text == "jthread")) {
      // `std::thread::id` and `std::thread::hardware_concurrency` start nothing.
      if (k + 3 < t.size() && t[k + 3].text == "::") continue;
      out.push_back({t[k].line, "std::" + t[k + 2].text});
    } else if ((w == "pthread_create" || w == "pthread_detach") && k + 1 < t.size() && t[k + 1].text == "(") {
      out.push_back({t[k].line, w});
    } else if (w == "detach" && k > 0 && k + 1 < t.size() && t[k + 1].text == "(" &&
               (t[k - 1].text == "." || t[k - 1].text == ">")) {
      out.push_back({t[k].line, "detach"});
    }
  }
  return out;
}

// The few files that start threads themselves: each with what and why it is joined.
struct AllowedThreadUse {
  std::string_view file;
  std::string_view what;
  std::string_view reason;
};

const std::vector<AllowedThreadUse>& thread_rules_allowed() {
  static const std::vector<AllowedThreadUse> list = {
      {"platform/linux/threads_linux.cpp", "pthread_create", "the thread layer: named threads with a stack size"},
      {"platform/linux/threads_linux.cpp", "pthread_detach",
       "a handle dropped on its own thread cannot join itself; the thread is ending"},
      {"platform/memory/threads_memory.cpp", "std::thread", "the tests' launcher; a dropped handle joins"},
      {"desktop/app/thread_owner.hpp", "std::thread", "the owner of the set-up step's threads, which joins them"},
      {"desktop/app/thread_owner.cpp", "std::thread", "the owner of the set-up step's threads, which joins them"},
      {"core/clip/png.cpp", "std::thread", "the encoder's bands, joined before the encode returns"},
      {"core/quic/quic_connection.cpp", "std::thread", "the connection's worker, joined when it closes or goes"},
      {"core/filesend/live_save.cpp", "std::thread", "a save's write-back hints, joined when the save ends"},
      {"core/base/ordered_pipeline.cpp", "std::jthread", "a run's stages, joined before the run returns"},
      {"core/web/web_server.cpp", "std::thread",
       "the server's I/O threads, each run under the given guard, joined at stop"},
      {"platform/linux/clipboard_x11.cpp", "std::thread", "the X11 selection server, joined by its clipboard"},
      {"platform/linux/clipboard_wayland.cpp", "std::thread",
       "the Wayland data-control client, joined by its clipboard"},
      {"platform/linux/single_instance_linux.cpp", "std::thread", "the hand-over receiver, joined by stop_listening"},
      {"desktop/foldersync/jobs_scheduler.hpp", "std::thread", "the scheduler's job threads, joined by its stop"},
      {"desktop/foldersync/jobs_scheduler.cpp", "std::thread", "the scheduler's job threads, joined by its stop"},
  };
  return list;
}

TEST(ThreadRulesScan, FindsThreadStartsAndDetachesOnly) {
  const struct {
    std::string_view source;
    std::vector<ThreadUse> found;
  } cases[] = {
      {"std::thread t([] {});\nt.detach();", {{1, "std::thread"}, {2, "detach"}}},
      {"auto p = std::make_unique<std :: jthread>(f);\nh->detach ();", {{1, "std::jthread"}, {2, "detach"}}},
      {"pthread_create(&t, nullptr, run, arg);\npthread_detach(t);", {{1, "pthread_create"}, {2, "pthread_detach"}}},
      {"// std::thread(f).detach();\nconst char* s = \"std::thread\";\n/* t.detach(); */\n"
       "auto n = std::thread::hardware_concurrency();\nstd::thread::id me;\nvoid detach();\n"
       "#define KST_T std::thread\nstd::this_thread::yield();",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(thread_rules_scan(c.source), c.found) << c.source;
}

TEST(ThreadRules, ThreadsStartOnlyInTheThreadLayerAndNoneIsDetached) {
  std::vector<std::string> found;
  std::vector<bool> used(thread_rules_allowed().size(), false);
  const std::size_t files = kst::test::visit_product_sources([&](const std::string& rel, const std::string& text) {
    for (const auto& use : thread_rules_scan(text)) {
      const auto& list = thread_rules_allowed();
      const auto it = std::find_if(list.begin(), list.end(),
                                   [&](const AllowedThreadUse& a) { return a.file == rel && a.what == use.what; });
      if (it == list.end())
        found.push_back(rel + ":" + std::to_string(use.line) + ": " + use.what);
      else
        used[static_cast<std::size_t>(it - list.begin())] = true;
    }
  });
  ASSERT_GT(files, 100u) << "no sources read; is the source tree at " << kst::test::source_dir() << "?";
  const std::string report = kst::test::sorted_report(found);
  EXPECT_TRUE(found.empty())
      << "start threads through a ThreadLauncher or a ThreadOwner and keep the handle; never detach:\n"
      << report;
  for (std::size_t a = 0; a < used.size(); ++a)
    EXPECT_TRUE(used[a]) << "the allow-list names a use that no longer exists: " << thread_rules_allowed()[a].file
                         << " " << thread_rules_allowed()[a].what;
}

}  // namespace
