// The source half of scripts/unreferenced-functions, run over a small tree written here: what the
// link cannot see (functions written in headers, templates, classes, data members) is listed when
// the program never reads it, and a mention in a comment, a string, a test double or a file that
// cannot see the definition is no use.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst {
namespace {

using std::chrono::seconds;

struct SourceFile {
  const char* path;
  const char* text;
};

const SourceFile kTree[] = {
    {"core/shapes/shape.hpp", R"(#pragma once
#include <mutex>
namespace kst::shapes {
// area() is named in this comment only.
inline int area(int w, int h) { return w * h; }
inline int perimeter(int w, int h) { return 2 * (w + h); }
template <class T>
T largest(T a, T b) { return a < b ? b : a; }
class Unused {
 public:
  int size() const { return 3; }
};
class Ticket {
 public:
  ~Ticket();
};
struct Shape {
  int width = 0;
  int written_only = 0;
  int never_named;
  std::mutex lock_nobody_takes;
  Ticket held_for_its_destructor{};
};
}  // namespace kst::shapes
)"},
    {"core/shapes/shape.cpp", R"(#include "core/shapes/shape.hpp"
#include <string>
namespace kst::shapes {
Ticket::~Ticket() {}
std::string describe(Shape& s) {
  s.written_only = 4;
  return "area of Unused: " + std::to_string(perimeter(s.width, 2));
}
}  // namespace kst::shapes
)"},
    // The same name read where the header cannot be seen.
    {"desktop/other/other.cpp", R"(namespace kst::other {
int pick(int a, int b);
int call() { return pick(1, 2) + largest(3, 4); }
}  // namespace kst::other
)"},
    // A test double is not the program.
    {"core/testing/double.cpp", R"(#include "core/shapes/shape.hpp"
namespace kst {
int doubled() { return shapes::area(1, 2) + shapes::Unused().size(); }
}  // namespace kst
)"},
};

TEST(UnreferencedCheck, ListsWhatNoProgramFileReadsAndNothingElse) {
  test::TempDir tree;
  for (const auto& f : kTree) {
    std::filesystem::create_directories((tree / f.path).parent_path());
    test::write_file(tree / f.path, f.text);
  }
  const auto script = (test::source_dir() / "scripts" / "unreferenced-functions").string();
  auto run = test::run_program({"/usr/bin/python3", script, "--sources-only", "--root", tree.path().string()},
                               {"PATH=/usr/bin:/bin"}, seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::set<std::string> listed;
  static const std::regex line(R"(^unreferenced: (\S+) \()");
  std::istringstream out(run.out);
  for (std::string text; std::getline(out, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) listed.insert(m[1]);
  }
  EXPECT_EQ(listed, (std::set<std::string>{
                        "kst::shapes::area",                     // named in a comment only
                        "kst::shapes::largest",                  // read where it cannot be seen
                        "kst::shapes::Unused",                   // named in a string and by a double only
                        "kst::shapes::Unused::size",             //
                        "kst::shapes::Shape::written_only",      // given a value, never read
                        "kst::shapes::Shape::never_named",       //
                        "kst::shapes::Shape::lock_nobody_takes"  // a lock nothing takes
                    }))
      << run.out;
}

}  // namespace
}  // namespace kst
