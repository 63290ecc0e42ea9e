#pragma once
// What travels inside a sealed envelope: the requests a device asks of a paired device's share
// ("op") and the answers ("kind"), and the four operations that seal and open them. They keep no
// state; whether the sender is trusted and whether an id was seen before is the caller's to decide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/manifest.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/shared_files/catalog_records.hpp"
#include "core/shared_files/envelope.hpp"

namespace kst::shared_files {

// The answer to a fetch: the transfer's manifest and the key of its chunks. Other keys are ignored.
struct Download {
  std::string transfer_id;
  filesend::Manifest manifest;
  std::array<std::uint8_t, 32> content_key{};
  friend bool operator==(const Download&, const Download&) = default;
};
json::RecordSpec kst_record(const Download*);

struct StatusRequest {
  friend bool operator==(const StatusRequest&, const StatusRequest&) = default;
};
struct CatalogRequest {
  std::optional<std::string> revision;  // none on the first page of a listing
  std::uint64_t cursor = 0;
  friend bool operator==(const CatalogRequest&, const CatalogRequest&) = default;
};
struct FetchRequest {
  std::string share_id;
  std::string revision;
  std::string entry_id;
  std::string version;
  friend bool operator==(const FetchRequest&, const FetchRequest&) = default;
};
struct SetEnabledRequest {
  bool enabled = false;
  friend bool operator==(const SetEnabledRequest&, const SetEnabledRequest&) = default;
};
struct Request {
  std::variant<StatusRequest, CatalogRequest, FetchRequest, SetEnabledRequest> value;
  friend bool operator==(const Request&, const Request&) = default;
};
json::RecordSpec kst_record(const CatalogRequest*);
json::RecordSpec kst_record(const FetchRequest*);
json::RecordSpec kst_record(const SetEnabledRequest*);
json::UnionSpec kst_union(const Request*);

struct StatusResponse {
  ShareStatus status;
  friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
};
struct CatalogResponse {
  CatalogPage page;
  friend bool operator==(const CatalogResponse&, const CatalogResponse&) = default;
};
struct DownloadResponse {
  Download download;
  friend bool operator==(const DownloadResponse&, const DownloadResponse&) = default;
};
struct ErrorResponse {
  std::string message;  // one sentence from the host, shown unchanged
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};
struct Response {
  std::variant<StatusResponse, CatalogResponse, DownloadResponse, ErrorResponse> value;
  friend bool operator==(const Response&, const Response&) = default;
};
json::RecordSpec kst_record(const StatusResponse*);
json::RecordSpec kst_record(const CatalogResponse*);
json::RecordSpec kst_record(const DownloadResponse*);
json::RecordSpec kst_record(const ErrorResponse*);
json::UnionSpec kst_union(const Response*);

// The largest message JSON a seal takes (it is still taken at exactly this size).
inline constexpr std::size_t kMessageJsonMax = kPlaintextMax;

std::string share_request_to_json(const Request& request);
std::string share_response_to_json(const Response& response);

// The keys a device seals and opens with.
struct MessageKeys {
  crypto::KeyView own_secret;
  crypto::KeyView peer_public;  // the peer sealed for, or the one expected to have sealed
  crypto::KeyView group_key;
};

// Seals a request (reply false, expires = now + its time to live) or an answer (reply true, id and
// expires copied from the request answered).
Result<SharedFilesEnvelope> shared_message_encode(const MessageKeys& keys, std::string_view id, std::uint64_t expires,
                                                  bool reply, const Request& request);
Result<SharedFilesEnvelope> shared_message_seal(const MessageKeys& keys, std::string_view id, std::uint64_t expires,
                                                bool reply, const Response& response);

// Opens an envelope that must hold a request (expect_reply false) or an answer (true). Header
// checks come first, before any key is derived: "Invalid or expired sharing message.".
Result<Request> shared_message_open(const SharedFilesEnvelope& envelope, const MessageKeys& keys, bool expect_reply,
                                    std::uint64_t now_s);
Result<Response> shared_message_open_reply(const SharedFilesEnvelope& envelope, const MessageKeys& keys,
                                           bool expect_reply, std::uint64_t now_s);

}  // namespace kst::shared_files
