#pragma once
// A parsed JSON document. Objects keep each key once, members in ascending byte order of their keys
// (a later duplicate replaces an earlier one when parsing). Numbers remember whether they were a
// non-negative integer, a negative integer or a floating-point value, as the readers' texts need.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kst::json {

class Number {
 public:
  enum class Kind : std::uint8_t { kPosInt, kNegInt, kFloat };

  Number() = default;
  static Number from_u64(std::uint64_t v);
  static Number from_i64(std::int64_t v);  // kPosInt when v >= 0
  static Number from_double(double v);

  Kind kind() const { return kind_; }
  bool is_integer() const { return kind_ != Kind::kFloat; }
  // The value when it fits the type (a float never does).
  bool get_u64(std::uint64_t& out) const;
  bool get_i64(std::int64_t& out) const;
  // Any number as a double (integers converted).
  double as_double() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  Kind kind_ = Kind::kPosInt;
  union {
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double f_;
  };
};

class Value;
struct Member;
using Array = std::vector<Value>;

// Members sorted by key, each key once.
class Object {
 public:
  Object();
  Object(std::initializer_list<Member> members);
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  std::size_t size() const;
  bool empty() const;
  const Member* begin() const;
  const Member* end() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts or replaces; returns the stored value.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

  // For the parser: members in document order, then sorted and de-duplicated (the last wins).
  static Object from_unsorted(std::vector<Member> members);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}                                  // NOLINT: implicit by design
  Value(bool b) : v_(b) {}                                  // NOLINT
  Value(int n) : v_(Number::from_i64(n)) {}                 // NOLINT
  Value(unsigned n) : v_(Number::from_u64(n)) {}            // NOLINT
  Value(long n) : v_(Number::from_i64(n)) {}                // NOLINT
  Value(unsigned long n) : v_(Number::from_u64(n)) {}       // NOLINT
  Value(long long n) : v_(Number::from_i64(n)) {}           // NOLINT
  Value(unsigned long long n) : v_(Number::from_u64(n)) {}  // NOLINT
  Value(double d) : v_(Number::from_double(d)) {}           // NOLINT
  Value(Number n) : v_(n) {}                                // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}         // NOLINT
  Value(const char* s) : v_(std::string(s)) {}              // NOLINT
  Value(Array a) : v_(std::move(a)) {}                      // NOLINT
  Value(Object o) : v_(std::move(o)) {}                     // NOLINT

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }

  // Null when the value is of another type.
  const bool* if_bool() const { return std::get_if<bool>(&v_); }
  const Number* if_number() const { return std::get_if<Number>(&v_); }
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // Member of an object (null when this is no object or has no such key).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Object::Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline const Member* Object::begin() const { return members_.data(); }
inline const Member* Object::end() const { return members_.data() + members_.size(); }
inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace kst::json
