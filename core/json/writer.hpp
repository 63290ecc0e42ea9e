#pragma once
// Internal to core/json: the output side shared by the Value writer and the codec writer. Compact
// output has no white space; pretty output puts each member and element on its own line,
// indented two spaces per level, with ": " after keys and "[]" / "{}" for empty containers.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/write.hpp"

namespace kst::json::detail {

class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

  void begin_object() {
    ++depth_;
    has_value_ = false;
    first_ = true;
    out_ += '{';
  }
  void key(std::string_view k) {
    separate();
    append_string(out_, k);
    out_ += pretty_ ? ": " : ":";
  }
  void end_object() { close('}'); }
  void begin_array() {
    ++depth_;
    has_value_ = false;
    first_ = true;
    out_ += '[';
  }
  void element() { separate(); }
  void end_array() { close(']'); }
  // Marks the end of a member's or element's value.
  void done() {
    has_value_ = true;
    first_ = false;
  }

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void u64(std::uint64_t v) { append_u64(out_, v); }
  void i64(std::int64_t v) { append_i64(out_, v); }
  void f32(float v) { append_f32(out_, v); }
  void f64(double v) { append_f64(out_, v); }
  void string(std::string_view s) { append_string(out_, s); }
  std::string& out() { return out_; }

 private:
  void separate() {
    if (!first_) out_ += ',';
    if (pretty_) newline();
  }
  void close(char c) {
    --depth_;
    if (pretty_ && has_value_) newline();
    out_ += c;
  }
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  int depth_ = 0;
  bool has_value_ = false;  // the innermost open container has a member (for its closing line)
  bool first_ = true;       // the next member is the first of its container
};

// Writes a parsed value at the writer's current place and depth.
void write_value(Writer& w, const Value& v);

}  // namespace kst::json::detail
