#pragma once
// The program's side of an internet receive and send: the keys first seen for peer devices, kept in
// the settings (`filesend_pinned_keys`), and the download folder a received file lands in — a
// temporary named by the transfer (receive_temp) while chunks arrive, then the sender's name made
// safe, published by a hard link that never replaces a file ("photo (2).jpg", "photo (3).jpg" ...).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/quic/internet_engine.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::filesend {

// The sender's name as a local file name, never empty: its last path part, without control and
// invisible formatting or direction characters, without white space at either end or dots at the
// start, at most 200 bytes, "_" before a reserved device name ("CON", "lpt9.tar.gz"); "download"
// when nothing is left.
std::string internet_download_name(std::string_view name);
// Fallback number n of a taken name: "photo (2).jpg", "notes (2)".
std::string internet_download_fallback(std::string_view name, int n);

class SettingsPinnedKeys final : public ::kst::quic::PinnedKeys {
 public:
  explicit SettingsPinnedKeys(std::shared_ptr<settings::SettingsStore> settings) : settings_(std::move(settings)) {}
  Result<std::optional<std::string>> get(const std::string& device_id) override;
  // Pins only a device that has no pin yet: a key never silently replaces the first one seen.
  Status put(const std::string& device_id, const std::string& key_b64) override;

 private:
  std::shared_ptr<settings::SettingsStore> settings_;
};

class FolderDownloadSink final : public ::kst::quic::DownloadSink {
 public:
  // `transfer_id` names the temporary (".kestralon-<id>.part", receive_temp).
  explicit FolderDownloadSink(std::filesystem::path folder, std::string transfer_id = {})
      : folder_(std::move(folder)), transfer_id_(std::move(transfer_id)) {}
  // A receive that did not publish leaves no temporary behind.
  ~FolderDownloadSink() override;
  FolderDownloadSink(const FolderDownloadSink&) = delete;
  FolderDownloadSink& operator=(const FolderDownloadSink&) = delete;

  Status open(const ::kst::filesend::Manifest& manifest) override;
  Status append(ByteView plaintext) override;
  // Flushes, then publishes under the first free name.
  Result<std::filesystem::path> publish(const ::kst::filesend::Manifest& manifest) override;
  Status reopen(const ::kst::filesend::Manifest& manifest, const std::filesystem::path& temp,
                std::uint64_t length) override;
  const std::filesystem::path& temp_path() const { return temp_; }
  // The manifest's size once open or reopen saw it; 0 before.
  std::uint64_t expected_size() const { return expected_; }
  // Leaves the temporary file in place when the sink goes: a broken receive resumes from it.
  void keep_temp() { keep_ = true; }

 private:
  std::filesystem::path folder_;
  std::string transfer_id_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool keep_ = false;
  std::uint64_t expected_ = 0;
};

}  // namespace kst::desktop::filesend
