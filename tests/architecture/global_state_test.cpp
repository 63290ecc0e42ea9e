// "Nothing hidden is global" (docs/architecture.md), checked on every source file of core/,
// platform/ and desktop/: no mutable variable at namespace scope, no mutable static data member
// and no mutable function-local static, outside the short allow-list below. Constants are fine
// (`const`, `constexpr`, `static const` tables built once and only read, string views).
//
// The scanner is a tokenizer, not a parser: it drops comments, literals and preprocessor lines,
// follows braces to know whether it is at namespace, class or function scope, and judges each
// declaration by its tokens, so line breaks and spacing do not matter. Its limits, each a form
// the sources do not use (the table test shows what it does catch):
// - a namespace-scope variable initialised with parentheses (`std::mutex m(…);`) reads as a
//   function declaration; use braces or `=`;
// - a function pointer or reference to an array at namespace scope (`void (*f)(int);`) is not seen;
// - `const` anywhere in the declared type counts, so `static const char* p` (a pointer that could
//   be reassigned) passes;
// - statics inside a lambda that initialises a namespace-scope variable are not looked at;
// - a variable of an elaborated type at namespace scope (`struct stat s;`) reads as a declaration
//   of the type.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/source_dir.hpp"
#include "tests/support/source_tokens.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using GlobalStateToken = kst::test::SourceToken;
using kst::test::source_ident_start;

struct MutableState {
  int line = 0;
  std::string name;
  friend bool operator==(const MutableState&, const MutableState&) = default;
};

bool global_state_is_type_key(const std::string& t) {
  return t == "class" || t == "struct" || t == "union" || t == "enum";
}

// The part of a declaration before its initialiser, with attributes, `alignas(…)` and
// `template <…>` heads removed; `{}` when the statement declares no variable.
std::vector<GlobalStateToken> global_state_declarator(const std::vector<GlobalStateToken>& st) {
  std::vector<GlobalStateToken> d;
  for (std::size_t k = 0; k < st.size(); ++k) {
    const std::string& t = st[k].text;
    if (t == "[" && k + 1 < st.size() && st[k + 1].text == "[") {  // [[attribute]]
      while (k + 1 < st.size() && !(st[k].text == "]" && st[k + 1].text == "]")) ++k;
      ++k;
      continue;
    }
    if ((t == "alignas" || t == "__attribute__") && k + 1 < st.size() && st[k + 1].text == "(") {
      int depth = 0;
      for (++k; k < st.size(); ++k) {
        if (st[k].text == "(") ++depth;
        if (st[k].text == ")" && --depth == 0) break;
      }
      continue;
    }
    if (t == "template" && k + 1 < st.size() && st[k + 1].text == "<") {
      int depth = 0;
      for (++k; k < st.size(); ++k) {
        if (st[k].text == "<") ++depth;
        if (st[k].text == ">" && --depth == 0) break;
      }
      continue;
    }
    if (t == "=" || t == "{" || t == ";") break;
    if (t == "operator") return {};  // an operator function
    d.push_back(st[k]);
  }
  return d;
}

// Judges one declaration statement (its tokens up to the initialiser or `;`). `need_static`:
// only `static` ones count (class members, function locals).
// `local`: a block-scope static, which is never a function, so a parenthesis opens its initialiser.
void global_state_judge(const std::vector<GlobalStateToken>& st, bool need_static, std::vector<MutableState>& out,
                        bool local = false) {
  if (st.empty()) return;
  const std::string& first = st.front().text;
  if (first == "using" || first == "typedef" || first == "namespace" || first == "friend" || first == "static_assert" ||
      first == "extern" || first == "return" || first == "concept")
    return;
  const auto d = global_state_declarator(st);
  if (d.empty() || d.front().text == "concept" || d.front().text == "using") return;
  bool is_static = false, is_const = false, is_view = false;
  int angle = 0;
  std::string name;
  int line = 0;
  for (std::size_t k = 0; k < d.size(); ++k) {
    const std::string& t = d[k].text;
    if (t == "<") ++angle;
    if (t == ">") --angle;
    if (angle > 0) continue;
    if (t == "(" && local) break;
    if (t == "(") return;                     // a function (or a form the scanner does not read; see the limits)
    if (t == "[") break;                      // an array's bound
    if (global_state_is_type_key(t)) return;  // a type's declaration
    if (t == "static" || t == "thread_local") is_static = true;
    if (t == "const" || t == "constexpr") is_const = true;
    if (t == "string_view" || t == "u8string_view") is_view = true;
    if (source_ident_start(t.front()) && t != "static" && t != "thread_local" && t != "inline" && t != "const" &&
        t != "constexpr" && t != "constinit" && t != "mutable") {
      name = t;
      line = d[k].line;
    }
  }
  if (need_static && !is_static) return;
  if (is_const || is_view || name.empty()) return;
  // A lone word ("Q_OBJECT"-style macro use) or a type with no declarator declares nothing.
  if (d.size() < 2) return;
  out.push_back({line, name});
}

enum class GlobalScope { kNamespace, kClass, kFunction, kSkipped };

// Every mutable namespace-scope variable, static data member and function-local static of one
// source text, in order.
std::vector<MutableState> global_state_scan(std::string_view source) {
  const auto tokens = kst::test::source_tokens(source);
  std::vector<MutableState> out;
  struct Frame {
    GlobalScope scope;
    bool keep_statement = false;  // a brace inside a constructor's initialiser list
  };
  std::vector<Frame> stack{{GlobalScope::kNamespace}};
  std::vector<GlobalStateToken> statement;  // at namespace or class scope
  bool skip_to_semicolon = false;           // the rest of a statement already judged
  // The type of the variable just judged with its braced initialiser, for the declarators after
  // a comma (`int a{}, b{};` declares two).
  std::vector<GlobalStateToken> declared_type;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const GlobalStateToken& tok = tokens[k];
    const GlobalScope scope = stack.back().scope;
    if (scope == GlobalScope::kSkipped) {
      if (tok.text == "{") stack.push_back({GlobalScope::kSkipped});
      if (tok.text == "}") stack.pop_back();
      continue;
    }
    if (scope == GlobalScope::kFunction) {
      if (tok.text == "{") stack.push_back({GlobalScope::kFunction});
      if (tok.text == "}") {
        stack.pop_back();
        if (stack.back().scope != GlobalScope::kFunction) statement.clear();
      }
      if ((tok.text == "static" || tok.text == "thread_local") && k > 0) {
        const std::string& before = tokens[k - 1].text;
        if (before == ";" || before == "{" || before == "}" || before == ":" || before == ")") {
          std::vector<GlobalStateToken> local;
          for (std::size_t j = k; j < tokens.size() && tokens[j].text != ";" && tokens[j].text != "{"; ++j)
            local.push_back(tokens[j]);
          global_state_judge(local, true, out, true);
        }
      }
      continue;
    }
    // Namespace or class scope.
    if (tok.text == ";") {
      if (!skip_to_semicolon) {
        std::size_t from = 0;  // access labels
        while (from + 1 < statement.size() && statement[from + 1].text == ":" &&
               (statement[from].text == "public" || statement[from].text == "private" ||
                statement[from].text == "protected"))
          from += 2;
        global_state_judge({statement.begin() + static_cast<std::ptrdiff_t>(from), statement.end()},
                           scope == GlobalScope::kClass, out);
      }
      statement.clear();
      declared_type.clear();
      skip_to_semicolon = false;
      continue;
    }
    if (tok.text == "," && skip_to_semicolon && statement.empty() && !declared_type.empty()) {
      statement = declared_type;  // the next declarator of the same declaration
      skip_to_semicolon = false;
      continue;
    }
    if (tok.text == ":" && scope == GlobalScope::kClass && !statement.empty() &&
        (statement.back().text == "public" || statement.back().text == "private" ||
         statement.back().text == "protected")) {
      statement.clear();
      continue;
    }
    if (tok.text == "}") {
      const Frame closed = stack.back();
      stack.pop_back();
      if (closed.keep_statement) {
        statement.push_back({"{}", tok.line});
      } else if (closed.scope == GlobalScope::kClass || closed.scope == GlobalScope::kSkipped) {
        // `} name;` after a type, or the `;` after an initialiser: already judged or nothing.
        statement.clear();
        skip_to_semicolon = closed.scope == GlobalScope::kSkipped;
      } else {
        statement.clear();
      }
      continue;
    }
    if (tok.text != "{") {
      statement.push_back(tok);
      continue;
    }
    // An opening brace: what does it open?
    if (skip_to_semicolon) {
      stack.push_back({GlobalScope::kSkipped});
      continue;
    }
    int paren = 0, angle = 0;
    bool has_paren = false, has_assign = false, has_type_key = false, init_list = false;
    for (std::size_t j = 0; j < statement.size(); ++j) {
      const std::string& t = statement[j].text;
      if (t == "operator") {
        has_paren = true;
        break;
      }
      if (t == "(") {
        if (paren == 0 && angle == 0 && !has_assign) has_paren = true;
        ++paren;
      }
      if (t == ")") --paren;
      if (paren > 0) continue;
      if (t == "<") ++angle;
      if (t == ">") --angle;
      if (angle > 0) continue;
      if (t == "=" && !has_paren) has_assign = true;
      if (global_state_is_type_key(t) && !has_paren && !has_assign) has_type_key = true;
      if (t == ":" && has_paren) init_list = true;
    }
    const std::string first = statement.empty() ? "" : statement.front().text;
    const std::string last = statement.empty() ? "" : statement.back().text;
    if (paren > 0) {
      // Inside parentheses: a parameter's default (`T f(A a = {}, B b = {})`) or an argument, part
      // of the statement around it.
      stack.push_back({GlobalScope::kSkipped, true});
      continue;
    }
    if (first == "namespace" || (first == "extern" && statement.size() <= 2)) {
      stack.push_back({GlobalScope::kNamespace});
      statement.clear();
    } else if (has_type_key && !has_assign) {
      const bool is_enum =
          std::any_of(statement.begin(), statement.end(), [](const GlobalStateToken& t) { return t.text == "enum"; });
      stack.push_back({is_enum ? GlobalScope::kSkipped : GlobalScope::kClass});
      statement.clear();
    } else if (has_paren && init_list && last != ")" && last != "{}" && last != "noexcept" && last != "override") {
      stack.push_back({GlobalScope::kSkipped, true});  // a member's braced initialiser
    } else if (has_paren) {
      stack.push_back({GlobalScope::kFunction});
      statement.clear();
    } else if (statement.empty()) {
      stack.push_back({GlobalScope::kSkipped});
    } else {
      // `T name = {…}`, `T name{…}`, or a lambda: a variable with its initialiser.
      global_state_judge(statement, scope == GlobalScope::kClass, out);
      declared_type = global_state_declarator(statement);
      while (!declared_type.empty() && !source_ident_start(declared_type.back().text.front())) declared_type.pop_back();
      if (!declared_type.empty()) declared_type.pop_back();  // the name
      statement.clear();
      stack.push_back({GlobalScope::kSkipped});
      skip_to_semicolon = true;
    }
    if (stack.back().scope == GlobalScope::kSkipped && !stack.back().keep_statement) skip_to_semicolon = true;
  }
  return out;
}

// The few that must stay: each with why.
struct AllowedState {
  std::string_view file;
  std::string_view name;
  std::string_view reason;
};

const std::vector<AllowedState>& global_state_allowed() {
  static const std::vector<AllowedState> list = {
      {"core/base/log.cpp", "g_sink_mutex", "the log sink is the process's one output; tests swap it"},
      {"core/base/log.cpp", "sink", "the log sink is the process's one output; tests swap it"},
      {"core/testing/random_override.cpp", "g_override_mutex", "the random source the tests replace"},
      {"core/testing/random_override.cpp", "g_override", "the random source the tests replace"},
      {"core/testing/random_override.cpp", "g_has_override", "the random source the tests replace"},
      {"core/format/atomic_write.cpp", "ops", "the POSIX calls: no state, one instance serves every caller"},
      {"core/storage/http_client.cpp", "once", "curl_global_init runs once per process"},
      {"core/sync/received_files.cpp", "counter", "unique temporary names among this process's writers"},
      {"desktop/app/crash_marker.cpp", "g_crash_marker_write_mutex",
       "panics on two threads write one marker; a panic has no owner to ask"},
      {"desktop/app/panic.cpp", "g_panic_hook_mutex", "a panic on any thread finds its hook here"},
      {"desktop/app/panic.cpp", "hook", "a panic on any thread finds its hook here"},
      {"desktop/app/panic.cpp", "quitting", "the panic hook and the signal path tell a quit from a crash"},
      {"desktop/shell/quit_signals.cpp", "g_quit_read",
       "the early signal handler's pipe: a handler reaches only globals"},
      {"desktop/shell/quit_signals.cpp", "g_quit_write",
       "the early signal handler's pipe: a handler reaches only globals"},
      {"desktop/app/log_file.cpp", "on", "--verbose, set once at start-up, read by every debug line"},
      {"desktop/app/startup.cpp", "requested", "an installed update's restart, read after the event loop ended"},
      {"platform/linux/clipboard_x11.cpp", "g_x11_displays_mutex",
       "Xlib has one error handler per process; it finds its clipboards by display"},
      {"platform/linux/clipboard_x11.cpp", "g_x11_displays",
       "Xlib has one error handler per process; it finds its clipboards by display"},
      {"platform/linux/clipboard_x11.cpp", "g_x11_previous_handler",
       "Xlib has one error handler per process; it finds its clipboards by display"},
      {"platform/linux/clipboard_x11.cpp", "g_x11_previous_io_handler",
       "Xlib has one I/O error handler per process; it finds its clipboards by display"},
      {"platform/linux/clipboard_x11.cpp", "once", "Xlib's error handler is set once per process"},
      {"desktop/shell/display_loss.cpp", "g_hang_up_funcs",
       "GLib keeps a pointer to a source's function table, non-const in its signature, for the source's life"},
      {"desktop/shell/display_loss.cpp", "g_gtk_display_loss",
       "Xlib's I/O error handler is process-wide and takes no data: GTK's display and whether its loss was said"},
      {"platform/linux/global_hotkey_keybinder.cpp", "once", "keybinder_init runs once per process"},
      {"platform/linux/tcp_linux.cpp", "network", "the sockets API: no state, one instance serves every caller"},
      {"platform/linux/threads_linux.cpp", "launcher", "thread start: no state, one instance serves every caller"},
  };
  return list;
}

TEST(GlobalStateScan, FindsMutableStateAndPassesConstants) {
  const struct {
    std::string_view source;
    std::vector<MutableState> found;
  } cases[] = {
      {"int g_count = 0;", {{1, "g_count"}}},
      {"namespace a { namespace {\nstd::mutex\n  g_m;\n} }", {{3, "g_m"}}},
      {"std::atomic<int> g{0};", {{1, "g"}}},
      {"inline std::vector<std::pair<int, const char*>> g_list;", {{1, "g_list"}}},
      {"thread_local int t;", {{1, "t"}}},
      {"int Foo::count_ = 1;", {{1, "count_"}}},
      {"struct S { static int n; static inline std::atomic<bool> on{false}; int member = 0; };", {{1, "n"}, {1, "on"}}},
      {"auto f = [] { return 1; };", {{1, "f"}}},
      {"int& f() {\n  static int calls = 0;\n  if (x) { static std::mutex m; }\n  return calls;\n}",
       {{2, "calls"}, {3, "m"}}},
      {"X::X(int a) : a_{a}, b_(2) { static Cache c; static Pool p(4); }", {{1, "c"}, {1, "p"}}},
      {"void f() { for (;;) {} }\nconstexpr int kMax = 3;\nconst std::string kName = \"x\";\n"
       "static const std::map<int, int> kTable = {{1, 2}};\nconstexpr std::string_view kWord = \"a;b{\";\n"
       "std::string_view kView = \"v\";\n",
       {}},
      {"const std::vector<int>& table() { static const std::vector<int> t = {1, 2}; return t; }\n"
       "Status run(Job& j) { return j.go(); }\nint twice(int v);\nusing Map = std::map<int, int>;\n"
       "enum class E : int { kA = 1, kB };\nstruct Fwd;\nstruct P { int x = 0; static constexpr int kN = 2; "
       "static P make(); bool operator==(const P&) const = default; };\n"
       "template <class T> constexpr bool kIs = true;\nextern \"C\" { void c_call(); }\n",
       {}},
      {"// int commented = 0;\n/* int block = 0; */\n#define KST_X(a) int a = 0;\nconst char* kRaw = R\"(x;y)\";\n"
       "auto n = 1'000'000;",
       {{5, "n"}}},
      // Brace defaults: two parameters' of one function, several declarators of one variable.
      {"Result<Key> respond(Stream& s, const Check& expected = {}, ByteView binding = {});\n"
       "void go(int x = {}, std::function<void()> done = {}) { static int runs = 0; }",
       {{2, "runs"}}},
      {"int a{}, b{};\nconst int c{}, d{};\nstd::atomic<int> e{0}, f = {1};\n"
       "struct S { static inline int g{}, h{}; int m{}, n{}; };",
       {{1, "a"}, {1, "b"}, {3, "e"}, {3, "f"}, {4, "g"}, {4, "h"}}},
      {"Foo::Foo() : x_(1) {}\nvoid Foo::go() const noexcept {\n  static_assert(true);\n  auto s = "
       "static_cast<int>(1);\n}\n",
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(global_state_scan(c.source), c.found) << c.source;
}

TEST(GlobalState, NoMutableStateOutsideTheAllowList) {
  std::vector<std::string> found;
  std::vector<bool> used(global_state_allowed().size(), false);
  const std::size_t files = kst::test::visit_product_sources([&](const std::string& rel, const std::string& text) {
    for (const auto& m : global_state_scan(text)) {
      bool allowed = false;
      for (std::size_t a = 0; a < global_state_allowed().size(); ++a) {
        if (global_state_allowed()[a].file == rel && global_state_allowed()[a].name == m.name) {
          allowed = true;
          used[a] = true;
        }
      }
      if (!allowed) found.push_back(rel + ":" + std::to_string(m.line) + ": mutable state '" + m.name + "'");
    }
  });
  ASSERT_GT(files, 100u) << "no sources read; is the source tree at " << kst::test::source_dir() << "?";
  const std::string report = kst::test::sorted_report(found);
  EXPECT_TRUE(found.empty()) << "pass it in, make it a member of its owner, or make it const:\n" << report;
  for (std::size_t a = 0; a < used.size(); ++a)
    EXPECT_TRUE(used[a]) << "the allow-list names state that no longer exists: " << global_state_allowed()[a].file
                         << " " << global_state_allowed()[a].name;
}

}  // namespace
