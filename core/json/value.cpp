/*
 * Stores JSON numbers under the kind they were made with, and object members in a vector sorted by
 * key. Lookup, insertion and removal all binary-search that vector, so they rely on the order that
 * set and from_unsorted keep.
 */
#include "core/json/value.hpp"

#include <algorithm>
#include <cstring>

namespace kst::json {

Number Number::from_u64(std::uint64_t v) {
  Number n;
  n.u_ = v;
  return n;
}

Number Number::from_i64(std::int64_t v) {
  Number n;
  if (v < 0) {
    n.kind_ = Kind::kNegInt;
    n.i_ = v;
  } else {
    n.u_ = static_cast<std::uint64_t>(v);
  }
  return n;
}

Number Number::from_double(double v) {
  Number n;
  n.kind_ = Kind::kFloat;
  n.f_ = v;
  return n;
}

bool Number::get_u64(std::uint64_t& out) const {
  if (kind_ != Kind::kPosInt) return false;
  out = u_;
  return true;
}

bool Number::get_i64(std::int64_t& out) const {
  if (kind_ == Kind::kNegInt) {
    out = i_;
    return true;
  }
  // An unsigned value above INT64_MAX has no signed form, so 9223372036854775808 is refused rather
  // than wrapped to a negative number.
  if (kind_ == Kind::kPosInt && u_ <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(u_);
    return true;
  }
  return false;
}

double Number::as_double() const {
  switch (kind_) {
    case Kind::kPosInt:
      // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
      return static_cast<double>(u_);
    case Kind::kNegInt:
      return static_cast<double>(i_);
    case Kind::kFloat:
      return f_;
  }
  return 0;
}

bool operator==(const Number& a, const Number& b) {
  // The kind tells which union member is valid, so it must match before either is read. It also
  // makes the integer 1 differ from the float 1.0.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::kPosInt:
      return a.u_ == b.u_;
    case Number::Kind::kNegInt:
      return a.i_ == b.i_;
    case Number::Kind::kFloat:
      return a.f_ == b.f_;
  }
  return false;
}

namespace {
bool key_less(const Member& m, std::string_view key) { return std::string_view(m.key) < key; }
}  // namespace

Object::Object(std::initializer_list<Member> members) {
  for (const Member& m : members) set(m.key, m.value);
}

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  // The search stops at the first key not less than the wanted one, which may be another key:
  // looking for "b" among "a" and "c" lands on "c".
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  return it != members_.end() && it->key == key ? &it->value : nullptr;
}

// One search finds both the member to replace and the place that keeps the order. The returned
// reference lasts only until a later insertion or removal moves the members.
Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  return members_.insert(it, Member{std::move(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
  if (it == members_.end() || it->key != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_unsorted(std::vector<Member> members) {
  // Stable, so that among equal keys the document order is kept and the last one can win.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
  Object o;
  o.members_.reserve(members.size());
  for (auto& m : members) {
    // Equal keys are neighbours after the sort, so comparing with the last kept member is enough:
    // b:1, a:2, b:3 sorts to a:2, b:1, b:3 and ends as a:2, b:3.
    if (!o.members_.empty() && o.members_.back().key == m.key) {
      o.members_.back().value = std::move(m.value);
    } else {
      o.members_.push_back(std::move(m));
    }
  }
  return o;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

}  // namespace kst::json
