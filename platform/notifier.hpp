#pragma once
// Desktop notifications: a title and a body shown by the desktop's notification service. The body
// is shown as plain text (it can hold outside text), never as markup.

#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Status show(std::string_view title, std::string_view body) = 0;
};

// libnotify over the session bus; fails when no notification service answers.
std::unique_ptr<Notifier> make_linux_notifier(std::string_view app_name);

// The markup-escaped form of a body for services that read markup ("<" as "&lt;" and so on).
std::string notifier_escape_body(std::string_view body);

}  // namespace kst::platform
