#pragma once
// A transfers driver in memory: the own devices it knows, every send it was asked for, and each
// send's outcome from a script (complete with the file's size when the script is empty). A send
// reports its progress in two halves, so the list shows a transfer under way.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "desktop/transfers/transfer_driver.hpp"

namespace kst::test {

class MemoryTransferDriver final : public desktop::transfers::TransferDriver {
 public:
  using SendResult = desktop::transfers::SendResult;
  using SendEnd = desktop::transfers::SendEnd;

  std::map<std::string, std::string, std::less<>> devices;  // id -> shown name
  std::deque<SendResult> script;
  // When set, runs the send instead of the script (a test that cancels mid-way blocks in it).
  std::function<SendResult(const desktop::transfers::DeviceSend&, const desktop::transfers::SendHooks&)> on_send;
  std::deque<std::optional<std::string>> resume_script;  // empty: every resume fails
  // Recipients of the e-mail outbox and whether they can take files; none: no credentials.
  std::optional<std::map<std::string, bool, std::less<>>> reachable;
  bool outbox_sends_start = true;  // false: a send of an outbox entry cannot start
  // Files larger than this are refused before they are queued; none: every size goes.
  std::optional<std::uint64_t> refuse_above;
  // Runs at each recipient lookup, before its answer (a test's cancel lands there).
  std::function<void(std::string_view to_email)> on_lookup;
  // Seconds since each own device was last heard from; none listed: never.
  std::map<std::string, std::uint64_t, std::less<>> heard_secs;

  std::vector<desktop::transfers::DeviceSend> sends() const {
    std::lock_guard g(m_);
    return sends_;
  }
  std::vector<std::string> resumes() const {
    std::lock_guard g(m_);
    return resumes_;
  }
  std::vector<std::string> withdrawn() const {
    std::lock_guard g(m_);
    return withdrawn_;
  }
  std::vector<std::string> told_cancelled() const {
    std::lock_guard g(m_);
    return told_;
  }
  std::vector<shared_files::OutboxEntry> outbox_sends() const {
    std::lock_guard g(m_);
    return outbox_sends_;
  }

  std::optional<std::string> device_name(std::string_view device_id) override {
    auto it = devices.find(device_id);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::string> device_send_refusal(std::uint64_t size) override {
    if (refuse_above && size > *refuse_above) return "too large: " + std::to_string(size);
    return std::nullopt;
  }

  std::optional<std::uint64_t> device_heard_secs(std::string_view device_id) override {
    const auto it = heard_secs.find(device_id);
    return it == heard_secs.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }

  SendResult send_to_device(const desktop::transfers::DeviceSend& send,
                            const desktop::transfers::SendHooks& hooks) override {
    {
      std::lock_guard g(m_);
      sends_.push_back(send);
    }
    if (on_send) return on_send(send, hooks);
    std::error_code ec;
    const auto size = std::filesystem::file_size(send.path, ec);
    const std::uint64_t total = ec ? 0 : size;
    if (hooks.progress) hooks.progress(total / 2, total);
    std::lock_guard g(m_);
    if (script.empty()) return {SendEnd::kComplete, "", total};
    SendResult r = script.front();
    script.pop_front();
    if (r.end == SendEnd::kComplete && r.bytes == 0) r.bytes = total;
    return r;
  }

  std::optional<std::string> resume(std::string_view transfer_id, std::string_view) override {
    std::lock_guard g(m_);
    resumes_.emplace_back(transfer_id);
    if (resume_script.empty()) return std::string("no route");
    auto r = resume_script.front();
    resume_script.pop_front();
    return r;
  }

  void withdraw(const desktop::transfers::DeviceSend& send) override {
    std::lock_guard g(m_);
    withdrawn_.push_back(send.transfer_id);
  }

  void tell_cancelled(std::string_view transfer_id) override {
    std::lock_guard g(m_);
    told_.emplace_back(transfer_id);
  }

  std::optional<bool> recipient_reachable(std::string_view to_email) override {
    if (on_lookup) on_lookup(to_email);
    if (!reachable) return std::nullopt;
    const auto it = reachable->find(to_email);
    return it != reachable->end() && it->second;
  }

  bool send_outbox_entry(const shared_files::OutboxEntry& entry) override {
    if (!outbox_sends_start) return false;
    std::lock_guard g(m_);
    outbox_sends_.push_back(entry);
    busy_.insert(entry.id);
    return true;
  }
  // A started outbox send stays busy until the test ends it.
  bool outbox_entry_busy(std::string_view id) override {
    std::lock_guard g(m_);
    return busy_.contains(id);
  }
  void outbox_send_ended(const std::string& id) {
    std::lock_guard g(m_);
    busy_.erase(id);
  }

 private:
  mutable std::mutex m_;
  std::vector<desktop::transfers::DeviceSend> sends_;
  std::vector<std::string> resumes_;
  std::vector<std::string> withdrawn_;
  std::vector<std::string> told_;
  std::vector<shared_files::OutboxEntry> outbox_sends_;
  std::set<std::string, std::less<>> busy_;
};

}  // namespace kst::test
