#pragma once
// What becomes of a file another own device sends here, told step by step for the transfers list:
// the receipt's start and progress, a broken link (the sender continues it later), the whole file
// held for the user, a failure, the sender's withdrawal, and the user's save or decline.

#include <cstdint>
#include <functional>
#include <string>

namespace kst::desktop::filesend {

enum class LanReceiptStep : std::uint8_t {
  kStarted,    // from_name, name, done (what an earlier attempt left), total
  kProgress,   // done, total
  kParked,     // message: why the link broke
  kReceived,   // total: every byte is here, waiting for the user
  kFailed,     // message
  kWithdrawn,  // the sender cancelled it; nothing of it is kept
  kSaved,      // from_name, name, path, total (the size)
  kDeclined,
};

struct LanReceiptNote {
  LanReceiptStep step = LanReceiptStep::kProgress;
  std::string transfer_id;
  std::string from_name;
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string message;
  std::string path;
};

// Called on the thread where the step happened (a LAN session's, or a command's).
using LanReceiptRecorder = std::function<void(const LanReceiptNote&)>;

}  // namespace kst::desktop::filesend
