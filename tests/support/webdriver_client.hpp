#pragma once
// The W3C WebDriver client of the C++ real-app tests (RealApp in real_app_fixture drives the
// program through it): one HTTP request to the driver (WebKitWebDriver on a loopback port) and its
// reply's "value".

#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace kst::test {

struct WebDriverReply {
  long status = 0;
  std::optional<json::Value> value;  // the reply's "value"
};

// One request; `body` is the JSON text of a POST.
WebDriverReply webdriver_call(int port, const std::string& method, const std::string& path,
                              const std::string& body = {});
// The same to a driver at another address (one in a test's network namespace).
WebDriverReply webdriver_call_at(const std::string& host, int port, const std::string& method, const std::string& path,
                                 const std::string& body = {});

// The value as text; "" when it is not a string.
std::string webdriver_text(const std::optional<json::Value>& v);

// A new session with the browser the driver was started to reach (its --target); its path
// ("/session/<id>"), or "" when the driver refused (`why` gets the reply's status).
std::string webdriver_new_session(int port, std::string* why);

}  // namespace kst::test
