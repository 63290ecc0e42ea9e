#pragma once
// Failures as values. A `kst::Error` carries the root cause (a message and, optionally, a typed
// kind such as a `CoreError`) and a chain of contexts added on the way out, outermost first.
// `kst::Result<T>` is either a value or an Error; it never throws.

#include <any>
#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kst {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose root cause is a typed value (an enumeration of failures, a record) that callers
  // can recover with `kind<K>()` after any number of contexts were added.
  template <class K>
  static Error of(K kind, std::string message) {
    Error e(std::move(message));
    e.kind_ = std::move(kind);
    return e;
  }

  // Adds an outer context: "reading config.json" around "permission denied".
  Error& context(std::string outer) & {
    contexts_.insert(contexts_.begin(), std::move(outer));
    return *this;
  }
  Error&& context(std::string outer) && { return std::move(context(std::move(outer))); }

  // The root cause's own text, without any context.
  const std::string& message() const { return message_; }
  // Contexts, outermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }
  // "outer: inner: root".
  std::string to_string() const;

  template <class K>
  const K* kind() const {
    return std::any_cast<K>(&kind_);
  }
  template <class K>
  bool is() const {
    return kind<K>() != nullptr;
  }

 private:
  std::string message_;
  std::vector<std::string> contexts_;
  std::any kind_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>,
                                          int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}      // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  // Adds a context to a failure; a value passes through unchanged.
  Result&& context(std::string outer) && {
    if (!ok()) std::get<1>(v_).context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  const Error& error() const& {
    assert(!ok());
    return error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(error_);
  }
  Result&& context(std::string outer) && {
    if (failed_) error_.context(std::move(outer));
    return std::move(*this);
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace kst

#define KST_CONCAT_INNER(a, b) a##b
#define KST_CONCAT(a, b) KST_CONCAT_INNER(a, b)

// KST_TRY(auto x, expr): evaluates expr; on failure returns its error from the enclosing function,
// otherwise moves the value into the declaration on the left.
#define KST_TRY(lhs, expr) KST_TRY_IMPL(lhs, expr, KST_CONCAT(kst_try_, __LINE__))
#define KST_TRY_IMPL(lhs, expr, tmp) \
  auto tmp = (expr);                 \
  if (!tmp.ok()) {                   \
    return std::move(tmp).error();   \
  }                                  \
  lhs = std::move(tmp).value()

// KST_TRY_STATUS(expr): for results without a value.
#define KST_TRY_STATUS(expr) KST_TRY_STATUS_IMPL(expr, KST_CONCAT(kst_try_, __LINE__))
#define KST_TRY_STATUS_IMPL(expr, tmp) \
  do {                                 \
    auto tmp = (expr);                 \
    if (!tmp.ok()) {                   \
      return std::move(tmp).error();   \
    }                                  \
  } while (false)
