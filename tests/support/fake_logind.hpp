#pragma once
// logind's side of a private bus that stands in for the system bus (tests/support/session_bus):
// the name it owns and its PrepareForSleep signal, as logind sends it around a suspend.

#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace kst::test {

class FakeLogind {
 public:
  // Connects to the bus at `address` and takes the name org.freedesktop.login1.
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Connected and the name's owner.
  bool ready() const { return owned_; }
  // PrepareForSleep(going) from /org/freedesktop/login1, flushed; false when it could not be sent.
  bool prepare_for_sleep(bool going);

 private:
  GDBusConnection* bus_ = nullptr;
  bool owned_ = false;
};

}  // namespace kst::test
