#pragma once
// One QUIC connection with one bidirectional stream over a UDP socket it owns, for callers that
// block: the opening side (client) and the accepting side (server) each get a ByteStream over the
// stream, on which the transfer frames run unchanged.
//
// A worker thread ("quic-conn") drives the connection for its whole life: it reads datagrams,
// answers with acknowledgements, retransmits, sends keep-alives and notices the idle time-out,
// also while no caller is inside an operation. Callers and the worker meet under one mutex; no
// socket call is made while it is held.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/byte_stream.hpp"
#include "core/base/bytes.hpp"
#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"
#include "core/quic/quic_settings.hpp"

namespace kst::quic {

class QuicConnection {
 public:
  struct Core;

  // Opens a connection to `peer` and its stream within settings.open_limit. Transport
  // "quic connect timed out" after the limit (the connection is closed with "connect timed out");
  // "quic: <description>" for a refused or failed handshake.
  static Result<std::unique_ptr<QuicConnection>> connect(std::unique_ptr<DatagramSocket> socket, const UdpAddress& peer,
                                                         const QuicSettings& settings);
  // Takes the first connection that reaches the socket and waits for the first stream it opens.
  // Transport "quic accept timed out" after settings.open_limit.
  static Result<std::unique_ptr<QuicConnection>> accept(std::unique_ptr<DatagramSocket> socket,
                                                        const QuicSettings& settings);

  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;
  // Stops the worker and drops the connection without a word to the peer (close() says goodbye).
  ~QuicConnection();

  // The stream. Reads return 0 once the peer ended its direction; writes return when the bytes
  // are queued (at most 16 MiB wait unacknowledged). Failures are Io carrying "quic: ...".
  ByteStream& stream();
  // Ends this side's direction of the stream and waits, at most `limit`, until the peer
  // acknowledged every byte (Io "quic: the peer did not take the end of the stream in time").
  Status finish(std::chrono::milliseconds limit);
  // Reads of the stream fail with Io "quic: read timed out" once `deadline` passes; none: they
  // wait as long as the connection lives.
  void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  const QuicSettings& settings() const;
  // Closes the connection with application error 0 and `reason`, and stops the worker.
  void close(std::string_view reason);

  // The TLS exporter value of `label`, the same on both ends of this connection only.
  Result<Bytes> exporter(std::string_view label, std::size_t size) const;
  std::string alpn() const;
  // The reason the peer gave when it closed the connection, once it has.
  std::optional<std::string> peer_close_reason() const;
  UdpAddress peer() const;
  // The smoothed round-trip time so far, whether the idle time-out ended the connection, and the
  // packets carrying the data stream that the library declared lost (its count per stream, kept
  // when the stream closes; it keeps none for the whole connection).
  struct PathReport {
    std::chrono::nanoseconds rtt{0};
    bool idle_closed = false;
    std::uint64_t lost_packets = 0;
  };
  PathReport path_report() const;

 private:
  explicit QuicConnection(std::unique_ptr<Core> core);
  std::unique_ptr<Core> core_;
  std::unique_ptr<ByteStream> stream_;
};

}  // namespace kst::quic
