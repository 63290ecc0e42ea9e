#pragma once
// The W3C WebDriver client of the C++ real-app tests (RealApp in real_app_fixture drives the
// program through it): one HTTP request to the driver (WebKitWebDriver on a loopback port) and its
// reply's "value".

#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace kst::test {

// A loopback TCP port that was free a moment ago; 0 when none could be had.
int webdriver_free_port();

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

// A new session whose browser is `binary` started with `args` ("--automation"); its path
// ("/session/<id>"), or "" when the driver refused (`why` gets the reply's status).
std::string webdriver_new_session(int port, const std::string& binary, const std::vector<std::string>& args,
                                  std::string* why);

}  // namespace kst::test
