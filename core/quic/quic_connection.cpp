/*
 * Runs one QUIC connection with a single bidirectional data stream over a datagram socket, using
 * ngtcp2 for the protocol. One worker thread per connection does the socket I/O, while calling
 * threads share its state under one mutex and wait on one condition variable. Written data is
 * queued, turned into packets by the worker and kept until acknowledged; incoming packets pass
 * through ngtcp2 callbacks into a buffer that readers drain, which also returns flow-control room
 * to the peer. Both setup paths start the worker and then wait for the handshake and the stream.
 * The first failure recorded is final and ends every wait.
 */
#include "core/quic/quic_connection.hpp"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/ip_sockaddr.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/quic/quic_tls.hpp"

namespace kst::quic {
namespace {

// Bytes a writer may have queued before the peer acknowledged them; a writer beyond it waits.
constexpr std::uint64_t kSendQueueMax = 16ull << 20;
// The largest UDP payload sent: what fits a 1,500-byte Ethernet frame under IPv6 and UDP headers,
// less a margin for tunnels.
constexpr std::size_t kMaxUdpPayload = 1452;
// Bounds both the packets built in one flush and the datagrams read in one loop pass, so neither
// direction starves the other.
constexpr std::size_t kPacketsPerRound = 64;

// ngtcp2 compares these stamps with its own expiry times, so every time it is given has to come
// from this one monotonic clock.
ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string quic_text(int rv) { return std::string("quic: ") + ngtcp2_strerror(rv); }

Error transport_error(std::string text) { return core_error(CoreError::transport(std::move(text))); }
Error stream_error(const std::string& text) {
  return core_error(CoreError::from_io(io_failure(IoKind::kConnectionAborted, text)));
}

void fill_random(std::uint8_t* dest, std::size_t n) {
  // The system's generator does not fail once the process runs; a failure leaves the buffer as it
  // was, which ngtcp2 only uses for connection ids and padding.
  (void)crypto::random_fill(std::span<std::uint8_t>(dest, n));
}

}  // namespace

// State shared by the worker and the callers. An ngtcp2 connection does no locking of its own, so
// while the worker runs each call on `conn` is made under `mu`. Other threads change the state,
// then wake the socket so that the worker flushes.
struct QuicConnection::Core {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<DatagramSocket> socket;
  QuicSettings settings;
  bool server = false;

  std::unique_ptr<TlsCredentials> cred;
  std::unique_ptr<TlsSession> tls;
  // The TLS session keeps a pointer to this member to find its connection again, so a Core must
  // stay at one address once TLS is attached.
  ngtcp2_crypto_conn_ref conn_ref{};
  ngtcp2_conn* conn = nullptr;
  IpSockaddr local_sa;
  UdpAddress peer;
  IpSockaddr peer_sa;

  bool handshake_done = false;
  // Stays -1 until the stream is known: the client opens it after the handshake, the server adopts
  // the one its peer opens.
  std::int64_t stream_id = -1;
  std::uint64_t stream_lost = 0;  // the data stream's lost packets, read before it closes

  // Stream data this side wrote, kept until the peer acknowledged it: ngtcp2 retransmits from
  // these buffers. `front_offset` is the stream offset of chunks.front()[0]; the cursor names the
  // next byte to send.
  std::deque<Bytes> chunks;
  // Example: after writes of 100 and 50 bytes, with 120 sent and 100 acknowledged, only the
  // 50-byte chunk is left, front_offset is 100, cursor_chunk 0 and cursor_off 20.
  std::uint64_t front_offset = 0;
  // Stream offsets, in the order acked <= sent <= queued_end; queued_end is also the final size of
  // the stream once the end is wanted.
  std::uint64_t queued_end = 0;
  std::uint64_t sent = 0;
  std::uint64_t acked = 0;
  std::size_t cursor_chunk = 0;
  std::size_t cursor_off = 0;
  // Set by finish(); from then on write_all refuses data, because the end mark fixes the length of
  // the stream.
  bool fin_wanted = false;
  bool fin_sent = false;

  Bytes received;
  // Bytes before this index were already handed to the reader and wait to be erased in bulk.
  std::size_t received_pos = 0;
  bool received_eof = false;
  std::optional<std::chrono::steady_clock::time_point> read_deadline;

  // Set once the connection can carry nothing more: the "quic: ..." text every later call gets.
  std::optional<std::string> failure;
  std::optional<std::string> peer_reason;
  bool idle_closed = false;
  bool stop = false;
  std::vector<Bytes> out;  // packets for the worker to send once it let go of the lock
  std::thread worker;

  // Covers a Core dropped before a QuicConnection owned it, such as after a failed TLS setup. The
  // body runs before the members are destroyed, so the TLS session still exists when the
  // connection goes.
  ~Core() {
    if (conn) ngtcp2_conn_del(conn);
  }

  // --- state changes, all under `mu` ---

  void fail(std::string text) {
    // The first cause wins: a later close() does not overwrite, for example, the text that says
    // the peer closed. The notify lets blocked readers, writers and openers see the failure.
    if (!failure) failure = std::move(text);
    cv.notify_all();
  }

  // The connection close packet, when the connection is still in a state to send one.
  void write_close(const ngtcp2_connection_close_error& ccerr) {
    // A server has no connection before its first packet, and a connection that is already closing
    // or draining must not start another close.
    if (!conn || ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn)) return;
    std::array<std::uint8_t, kMaxUdpPayload> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ns());
    // Only queued here; the worker sends what is in `out` even after fail(), which is how the
    // close packet still leaves.
    if (n > 0) out.emplace_back(buf.begin(), buf.begin() + n);
  }

  void fail_with_close(int rv) {
    ngtcp2_connection_close_error ccerr;
    // Translates the library's error into the transport error code the peer sees, while local
    // callers get the text.
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, rv, nullptr, 0);
    write_close(ccerr);
    fail(quic_text(rv));
  }

  // Lists the unsent bytes from the cursor on without copying them, at most `max` slices. The
  // first slice skips what was sent of its chunk, and `total` is the sum of the listed lengths
  // only, not of everything queued.
  std::size_t stream_vecs(ngtcp2_vec* vec, std::size_t max, std::uint64_t& total) const {
    std::size_t n = 0;
    total = 0;
    for (std::size_t i = cursor_chunk; i < chunks.size() && n < max; ++i) {
      const std::size_t skip = i == cursor_chunk ? cursor_off : 0;
      vec[n].base = const_cast<std::uint8_t*>(chunks[i].data() + skip);
      vec[n].len = chunks[i].size() - skip;
      total += vec[n].len;
      ++n;
    }
    return n;
  }

  // Moves the cursor over n bytes ngtcp2 accepted; n must not exceed the unsent bytes, or the
  // index runs past the last chunk. Example: chunks of 100 and 50 bytes with the cursor at byte 90
  // of the first, n = 20: 10 finish the first chunk and the cursor stops at byte 10 of the second.
  void advance(std::uint64_t n) {
    sent += n;
    while (n > 0) {
      const std::uint64_t left = chunks[cursor_chunk].size() - cursor_off;
      const std::uint64_t take = std::min(n, left);
      cursor_off += take;
      n -= take;
      if (cursor_off == chunks[cursor_chunk].size()) {
        ++cursor_chunk;
        cursor_off = 0;
      }
    }
  }

  // Frees a chunk only when its last byte is acknowledged, since a retransmission may still read
  // any part of it. The cursor is an index, so it moves down with each chunk removed. The notify
  // releases writers waiting for room and finish().
  void on_acked(std::uint64_t end) {
    acked = std::max(acked, end);
    while (!chunks.empty() && front_offset + chunks.front().size() <= acked) {
      front_offset += chunks.front().size();
      chunks.pop_front();
      if (cursor_chunk > 0) --cursor_chunk;
    }
    cv.notify_all();
  }

  // Everything the connection wants to send now, into `out`.
  void flush() {
    // After a failure no new packets are built, but those already in `out` are left for the
    // worker.
    if (!conn || failure) return;
    const ngtcp2_tstamp ts = now_ns();
    std::array<std::uint8_t, kMaxUdpPayload> buf{};
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    bool stream_blocked = false;
    std::size_t packets = 0;
    // Some passes produce no packet, so the guard bounds the passes as well: at most 256 for 64
    // packets.
    for (int guard = 0; packets < kPacketsPerRound && guard < 4 * static_cast<int>(kPacketsPerRound); ++guard) {
      std::array<ngtcp2_vec, 16> vec{};
      std::size_t vecs = 0;
      std::uint64_t total = 0;
      std::int64_t sid = -1;
      // Lets ngtcp2 keep a packet open for more stream data, so small chunks share packets. A
      // later pass with nothing to add, and so stream id -1, completes the packet.
      std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
      bool with_fin = false;
      if (stream_id >= 0 && !stream_blocked && !fin_sent) {
        vecs = stream_vecs(vec.data(), vec.size(), total);
        if (vecs > 0 || fin_wanted) {
          sid = stream_id;
          // The end mark may only go with the last queued byte. With 20 chunks of 1,000 bytes
          // waiting, the 16 slices total 16,000 of 20,000, so it is left for a later pass.
          if (fin_wanted && sent + total == queued_end) {
            flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            with_fin = true;
          }
        }
      }
      // ngtcp2 leaves -1 when it took nothing from the stream; 0 is a real answer, as when the end
      // mark goes out without data.
      ngtcp2_ssize taken = -1;
      const auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, buf.data(), buf.size(), &taken, flags, sid,
                                               vec.data(), vecs, ts);
      if (taken > 0) advance(static_cast<std::uint64_t>(taken));
      // If only part of the offered data fitted, the end mark was not sent with it, so `sent` must
      // have reached queued_end before it counts.
      if (with_fin && taken >= 0 && sent == queued_end) fin_sent = true;
      // The data was taken but the packet is not full yet; the next call has to continue with the
      // same buffer.
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      // Stops offering stream data for this round only. The loop goes on, because acknowledgements
      // and control frames must still leave when the stream is blocked.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        stream_blocked = true;
        continue;
      }
      if (n < 0) {
        fail_with_close(static_cast<int>(n));
        return;
      }
      // Nothing is left to send, or congestion control or pacing allows nothing now; the expiry
      // time tells when to try again.
      if (n == 0) break;
      out.emplace_back(buf.begin(), buf.begin() + n);
      ++packets;
    }
    // Gives the pacer the time of this burst, from which it works out when the next may leave.
    ngtcp2_conn_update_pkt_tx_time(conn, ts);
  }

  // Rounds up, so that the worker does not wake just before the timer and spin: 1.2 ms left
  // becomes a wait of 2 ms. An expiry already past gives 0, and no wait exceeds one second.
  std::chrono::milliseconds next_wait() const {
    constexpr std::chrono::milliseconds kMax{1000};
    if (!conn || failure) return kMax;
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn);
    const ngtcp2_tstamp ts = now_ns();
    if (expiry <= ts) return std::chrono::milliseconds(0);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(expiry - ts));
    return std::min(ms, kMax);
  }

  ngtcp2_settings conn_settings() const {
    ngtcp2_settings s;
    ngtcp2_settings_default(&s);
    s.initial_ts = now_ns();
    s.cc_algo = settings.bbr ? NGTCP2_CC_ALGO_BBR : NGTCP2_CC_ALGO_CUBIC;
    s.max_tx_udp_payload_size = kMaxUdpPayload;
    s.no_pmtud = settings.mtu_discovery ? 0 : 1;
    // conn_params announces the same capped value as the initial limit, so the windows start at
    // full size and ngtcp2's auto-tuning has no room to enlarge them.
    const std::uint64_t window = std::min(settings.receive_window, kReceiveWindowCap);
    s.max_window = window;
    s.max_stream_window = window;
    s.rand_ctx.native_handle = nullptr;
    return s;
  }

  ngtcp2_transport_params conn_params() const {
    ngtcp2_transport_params p;
    ngtcp2_transport_params_default(&p);
    const std::uint64_t window = std::min(settings.receive_window, kReceiveWindowCap);
    p.initial_max_stream_data_bidi_local = window;
    p.initial_max_stream_data_bidi_remote = window;
    p.initial_max_stream_data_uni = window;
    p.initial_max_data = window;
    // The client may open exactly one bidirectional stream, the data stream; the server may open
    // none towards the client.
    p.initial_max_streams_bidi = server ? 1 : 0;
    p.initial_max_streams_uni = settings.peer_uni_streams;
    // ngtcp2 counts in nanoseconds: a setting of 5,000 ms becomes 5,000,000,000.
    p.max_idle_timeout = static_cast<ngtcp2_duration>(settings.idle_timeout.count()) * NGTCP2_MILLISECONDS;
    p.disable_active_migration = 1;
    return p;
  }

  // The returned path only points at local_sa and `remote`, so both must outlive its use.
  ngtcp2_path path_to(IpSockaddr& remote) {
    ngtcp2_path path{};
    path.local.addr = local_sa.get();
    path.local.addrlen = local_sa.size;
    path.remote.addr = remote.get();
    path.remote.addrlen = remote.size;
    return path;
  }

  static ngtcp2_callbacks callbacks(bool server_side);
  Status create_client();
  Status create_server(const ngtcp2_pkt_hd& hd, const UdpAddress& from);
  Status attach_tls();
  void after_created() {
    if (settings.keep_alive.count() > 0)
      ngtcp2_conn_set_keep_alive_timeout(
          conn, static_cast<ngtcp2_duration>(settings.keep_alive.count()) * NGTCP2_MILLISECONDS);
  }

  void on_datagram(const UdpAddress& from, ByteView data) {
    if (failure) return;
    // A server creates its connection from the first packet ngtcp2 accepts as a connection attempt
    // and drops others silently. That packet then goes on to the read below, which starts the
    // handshake with it.
    if (!conn) {
      if (!server) return;
      ngtcp2_pkt_hd hd{};
      if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
      if (auto r = create_server(hd, from); !r.ok()) {
        fail("quic: " + r.error().message());
        return;
      }
    }
    IpSockaddr remote = peer_sa;
    // A datagram from another address is reported to ngtcp2 under its real source, so the library
    // can judge it; `peer`, where replies go, does not change.
    if (!(from == peer)) {
      auto sa = ip_sockaddr_of(from);
      if (!sa) return;
      remote = *sa;
    }
    const ngtcp2_path path = path_to(remote);
    ngtcp2_pkt_info pi{};
    const int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, data.data(), data.size(), now_ns());
    // The peer sent its close. Its reason is kept apart from the failure text, so callers can tell
    // an orderly ending such as "complete" from a broken connection.
    if (rv == NGTCP2_ERR_DRAINING) {
      ngtcp2_connection_close_error ccerr{};
      ngtcp2_conn_get_connection_close_error(conn, &ccerr);
      peer_reason = std::string(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
      fail(peer_reason->empty() ? "quic: closed by peer" : "quic: closed by peer: " + *peer_reason);
      return;
    }
    // The library wants the connection dropped without a word, so no close packet is written here.
    if (rv == NGTCP2_ERR_DROP_CONN) {
      fail(quic_text(rv));
      return;
    }
    if (rv != 0) {
      fail_with_close(rv);
      return;
    }
    // Done after the read returns, not in the handshake callback. If the peer's limits allow no
    // stream yet, stream_id stays negative and the next datagram tries again.
    if (!server && handshake_done && stream_id < 0) {
      std::int64_t sid = -1;
      const int orv = ngtcp2_conn_open_bidi_stream(conn, &sid, nullptr);
      if (orv == 0)
        stream_id = sid;
      else if (orv != NGTCP2_ERR_STREAM_ID_BLOCKED)
        fail_with_close(orv);
    }
    cv.notify_all();
  }

  void on_expiry() {
    if (!conn || failure) return;
    // The worker also wakes for datagrams and for callers, so the timer may not be due yet.
    if (now_ns() < ngtcp2_conn_get_expiry(conn)) return;
    const int rv = ngtcp2_conn_handle_expiry(conn, now_ns());
    // An idle time-out ends the connection without a close packet; the flag lets path_report tell
    // this ending from others.
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      idle_closed = true;
      fail("quic: idle timeout");
    } else if (rv != 0)
      fail_with_close(rv);
  }

  // The worker loop: under the lock it builds packets and takes them out, without the lock it
  // sends and receives, then under the lock again it feeds the datagrams to ngtcp2 and runs its
  // timers. It keeps going after a failure, until `stop` is set.
  void run() {
    pthread_setname_np(pthread_self(), "quic-conn");
    std::vector<std::pair<UdpAddress, Bytes>> in;
    // Large enough for any UDP datagram, so none is cut short.
    Bytes buf(65'536);
    std::unique_lock lk(mu);
    for (;;) {
      flush();
      std::vector<Bytes> packets = std::exchange(out, {});
      // Read under the same lock as `out`, and acted on only after the send below: a close packet
      // queued before the stop still leaves.
      const bool exiting = stop;
      const UdpAddress to = peer;
      const auto wait = next_wait();
      lk.unlock();
      // A failed send is treated like a lost packet, which QUIC recovers from by retransmission.
      for (const auto& p : packets) (void)socket->send_to(to, p);
      if (exiting) return;
      in.clear();
      auto got = socket->receive(buf, wait);
      while (got.ok() && got->has_value()) {
        // Copied, because the next receive overwrites `buf`.
        in.emplace_back((*got)->from, Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>((*got)->size)));
        if (in.size() >= kPacketsPerRound) break;
        // Only the first receive waits; the following ones take what has already arrived.
        got = socket->receive(buf, std::chrono::milliseconds(0));
      }
      lk.lock();
      if (!got.ok()) fail("quic: " + got.error().message());
      for (const auto& [from, data] : in) on_datagram(from, data);
      on_expiry();
      cv.notify_all();
    }
  }

  void start() {
    worker = std::thread([this] { run(); });
  }

  // Must be called without `mu`, which the worker needs in order to finish. A second call, as when
  // the destructor follows close(), finds nothing to join.
  void stop_worker() {
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    socket->wake();
    if (worker.joinable()) worker.join();
  }
};

namespace {

// This pointer is the Core given to ngtcp2 at creation. The callbacks below run inside ngtcp2
// calls made with `mu` held, or before the worker starts, so they change the Core directly and
// must not lock it.
QuicConnection::Core* core_of(void* user_data) { return static_cast<QuicConnection::Core*>(user_data); }

ngtcp2_conn* conn_of_ref(ngtcp2_crypto_conn_ref* ref) { return core_of(ref->user_data)->conn; }

void cb_rand(std::uint8_t* dest, std::size_t destlen, const ngtcp2_rand_ctx*) { fill_random(dest, destlen); }

int cb_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
  std::array<std::uint8_t, NGTCP2_MAX_CIDLEN> data{};
  fill_random(data.data(), cidlen);
  ngtcp2_cid_init(cid, data.data(), cidlen);
  fill_random(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  return 0;
}

int cb_handshake_completed(ngtcp2_conn*, void* user_data) {
  core_of(user_data)->handshake_done = true;
  return 0;
}

// The server takes the first bidirectional stream its peer opened. A QUIC stream becomes visible
// to the other side with its first frame, so accept() keeps waiting until the opener has written
// something.
int cb_stream_open(ngtcp2_conn* conn, std::int64_t sid, void* user_data) {
  auto* core = core_of(user_data);
  if (core->server && core->stream_id < 0 && ngtcp2_is_bidi_stream(sid) && !ngtcp2_conn_is_local_stream(conn, sid))
    core->stream_id = sid;
  return 0;
}

int cb_recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t sid, std::uint64_t,
                        const std::uint8_t* data, std::size_t len, void* user_data, void*) {
  auto* core = core_of(user_data);
  if (sid != core->stream_id) {
    // Another stream (only a test peer opens one): read and forget, so it never blocks the connection.
    ngtcp2_conn_extend_max_stream_offset(conn, sid, len);
    ngtcp2_conn_extend_max_offset(conn, len);
    return 0;
  }
  // Erases the consumed front only once it is at least half of the buffer, which keeps the cost of
  // moving bytes low. With 1,000 bytes buffered, 400 read leave it alone and 500 read trigger the
  // erase.
  if (core->received_pos > 0 && core->received_pos * 2 >= core->received.size()) {
    core->received.erase(core->received.begin(),
                         core->received.begin() + static_cast<std::ptrdiff_t>(core->received_pos));
    core->received_pos = 0;
  }
  core->received.insert(core->received.end(), data, data + len);
  // Bytes still in the buffer are delivered first; a reader sees the end only when it is empty.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) core->received_eof = true;
  return 0;
}

int cb_acked_stream_data_offset(ngtcp2_conn*, std::int64_t sid, std::uint64_t offset, std::uint64_t len,
                                void* user_data, void*) {
  auto* core = core_of(user_data);
  if (sid == core->stream_id) core->on_acked(offset + len);
  return 0;
}

// The library forgets a stream's loss count with the stream: read it while it is still there.
int cb_stream_close(ngtcp2_conn* conn, std::uint32_t, std::int64_t sid, std::uint64_t, void* user_data, void*) {
  auto* core = core_of(user_data);
  if (sid == core->stream_id) core->stream_lost = ngtcp2_conn_get_stream_loss_count(conn, sid);
  return 0;
}

int cb_stream_reset(ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t, void* user_data, void*) {
  auto* core = core_of(user_data);
  // There is only one data stream, so its loss makes the whole connection useless.
  if (sid == core->stream_id) core->fail("quic: stream reset by peer");
  return 0;
}

}  // namespace

// The library's crypto helpers do the packet protection and the TLS exchange; the two sides differ
// only in how the first keys come about, and only a client can be sent a retry.
ngtcp2_callbacks QuicConnection::Core::callbacks(bool server_side) {
  ngtcp2_callbacks cb{};
  if (server_side) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = cb_rand;
  cb.get_new_connection_id = cb_new_connection_id;
  cb.handshake_completed = cb_handshake_completed;
  cb.stream_open = cb_stream_open;
  cb.recv_stream_data = cb_recv_stream_data;
  cb.acked_stream_data_offset = cb_acked_stream_data_offset;
  cb.stream_reset = cb_stream_reset;
  cb.stream_close = cb_stream_close;
  return cb;
}

Status QuicConnection::Core::attach_tls() {
  // Filled in before the TLS session is created, since that session receives its address. The
  // connection must exist already, because the session is attached to it at the end.
  conn_ref.get_conn = conn_of_ref;
  conn_ref.user_data = this;
  if (server) {
    KST_TRY(tls, TlsSession::server(*cred, settings.alpn, &conn_ref));
  } else {
    KST_TRY(tls, TlsSession::client(*cred, settings.alpn, &conn_ref));
  }
  ngtcp2_conn_set_tls_native_handle(conn, tls->get());
  return {};
}

Status QuicConnection::Core::create_client() {
  // The first destination id is a random placeholder of the client, which the server replaces with
  // an id of its own.
  std::array<std::uint8_t, 18> dcid_data{};
  std::array<std::uint8_t, 17> scid_data{};
  fill_random(dcid_data.data(), dcid_data.size());
  fill_random(scid_data.data(), scid_data.size());
  ngtcp2_cid dcid;
  ngtcp2_cid scid;
  ngtcp2_cid_init(&dcid, dcid_data.data(), dcid_data.size());
  ngtcp2_cid_init(&scid, scid_data.data(), scid_data.size());
  const ngtcp2_callbacks cb = callbacks(false);
  const ngtcp2_settings s = conn_settings();
  const ngtcp2_transport_params p = conn_params();
  const ngtcp2_path path = path_to(peer_sa);
  const int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, this);
  if (rv != 0) return transport_error(quic_text(rv));
  after_created();
  return attach_tls();
}

Status QuicConnection::Core::create_server(const ngtcp2_pkt_hd& hd, const UdpAddress& from) {
  auto sa = ip_sockaddr_of(from);
  if (!sa) return transport_error("quic: unusable peer address");
  // From here on this address is the peer that all packets are sent to.
  peer = from;
  peer_sa = *sa;
  std::array<std::uint8_t, 18> scid_data{};
  fill_random(scid_data.data(), scid_data.size());
  ngtcp2_cid scid;
  ngtcp2_cid_init(&scid, scid_data.data(), scid_data.size());
  const ngtcp2_callbacks cb = callbacks(true);
  const ngtcp2_settings s = conn_settings();
  ngtcp2_transport_params p = conn_params();
  // The client compares this with the id it first sent; without it the handshake fails.
  p.original_dcid = hd.dcid;
  const ngtcp2_path path = path_to(peer_sa);
  const int rv = ngtcp2_conn_server_new(&conn, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr, this);
  if (rv != 0) return transport_error(quic_text(rv));
  after_created();
  return attach_tls();
}

namespace {

// The caller's view of the stream, with blocking reads and writes on top of the worker. It borrows
// the Core and must not outlive the connection that owns it.
class ConnStream final : public ByteStream {
 public:
  explicit ConnStream(QuicConnection::Core& core) : core_(core) {}

  Result<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    // Returned before any wait; for a non-empty buffer the same 0 means the end of the stream.
    if (buf.empty()) return std::size_t{0};
    std::unique_lock lk(core_.mu);
    const auto readable = [&] {
      return core_.received_pos < core_.received.size() || core_.received_eof || core_.failure.has_value();
    };
    // The deadline is looked at once, when the wait begins, so changing it does not affect a read
    // already waiting.
    if (core_.read_deadline)
      core_.cv.wait_until(lk, *core_.read_deadline, readable);
    else
      core_.cv.wait(lk, readable);
    const std::size_t have = core_.received.size() - core_.received_pos;
    // Buffered bytes come before the end or a failure, so data that arrived ahead of the peer's
    // close can still be read.
    if (have == 0) {
      if (core_.received_eof) return std::size_t{0};
      if (!core_.failure) return stream_error("quic: read timed out");
      return stream_error(*core_.failure);
    }
    const std::size_t n = std::min(have, buf.size());
    std::copy_n(core_.received.begin() + static_cast<std::ptrdiff_t>(core_.received_pos), n, buf.begin());
    // Room is returned only for bytes actually consumed, so a slow reader holds the peer back
    // instead of growing the buffer.
    core_.received_pos += n;
    if (core_.conn && !core_.failure) {
      // Give the peer the room back; the worker sends the new limits.
      ngtcp2_conn_extend_max_stream_offset(core_.conn, core_.stream_id, n);
      ngtcp2_conn_extend_max_offset(core_.conn, n);
    }
    lk.unlock();
    core_.socket->wake();
    return n;
  }

  // Returns once the data is copied into the queue, not when it is delivered; finish() waits for
  // that.
  Status write_all(ByteView data) override {
    if (data.empty()) return {};
    std::unique_lock lk(core_.mu);
    // The limit is checked before the new data is added, so one write may pass it: with 15 MiB
    // unacknowledged, a 4 MiB write is let in and makes 19 MiB.
    core_.cv.wait(lk, [&] { return core_.queued_end - core_.acked < kSendQueueMax || core_.failure.has_value(); });
    if (core_.failure) return stream_error(*core_.failure);
    if (core_.fin_wanted) return stream_error("quic: stream already finished");
    core_.chunks.emplace_back(data.begin(), data.end());
    core_.queued_end += data.size();
    lk.unlock();
    core_.socket->wake();
    return {};
  }

 private:
  QuicConnection::Core& core_;
};

}  // namespace

QuicConnection::QuicConnection(std::unique_ptr<Core> core) : core_(std::move(core)) {}

QuicConnection::~QuicConnection() {
  // Joined first, so that the connection can then be deleted without the lock. No close packet is
  // written here; telling the peer is up to close().
  core_->stop_worker();
  // ngtcp2 still holds the TLS session and the connection ids: the connection goes first.
  if (core_->conn) {
    ngtcp2_conn_del(core_->conn);
    // Cleared so that the Core's own destructor does not delete it again.
    core_->conn = nullptr;
  }
}

namespace {

// Neither field set means that the time limit passed.
struct Waited {
  bool opened = false;
  std::optional<std::string> failure;
};

Waited wait_open(QuicConnection::Core& core, std::chrono::milliseconds limit) {
  std::unique_lock lk(core.mu);
  const bool done = core.cv.wait_for(
      lk, limit, [&] { return core.failure.has_value() || (core.handshake_done && core.stream_id >= 0); });
  // A failure outranks an opened stream, as both may be true by the time the waiter runs.
  if (core.failure) return {false, core.failure};
  return {done, std::nullopt};
}

}  // namespace

Result<std::unique_ptr<QuicConnection>> QuicConnection::connect(std::unique_ptr<DatagramSocket> socket,
                                                                const UdpAddress& peer, const QuicSettings& settings) {
  auto core = std::make_unique<Core>();
  core->socket = std::move(socket);
  core->settings = settings;
  KST_TRY(const UdpAddress local, core->socket->local_address());
  const auto local_sa = ip_sockaddr_of(local);
  const auto peer_sa = ip_sockaddr_of(peer);
  if (!local_sa || !peer_sa) return transport_error("quic: unusable address");
  core->local_sa = *local_sa;
  core->peer = peer;
  core->peer_sa = *peer_sa;
  KST_TRY(core->cred, TlsCredentials::client());
  KST_TRY_STATUS(core->create_client());
  // Started only after the client connection is built, since that happens without the lock.
  core->start();
  // Wrapped before the wait, so that every return below stops and joins the worker through the
  // destructor.
  std::unique_ptr<QuicConnection> out(new QuicConnection(std::move(core)));
  const Waited w = wait_open(*out->core_, settings.open_limit);
  if (w.failure) return transport_error(*w.failure);
  if (!w.opened) {
    out->close("connect timed out");
    return transport_error("quic connect timed out");
  }
  return out;
}

Result<std::unique_ptr<QuicConnection>> QuicConnection::accept(std::unique_ptr<DatagramSocket> socket,
                                                               const QuicSettings& settings) {
  auto core = std::make_unique<Core>();
  core->socket = std::move(socket);
  core->settings = settings;
  core->server = true;
  KST_TRY(const UdpAddress local, core->socket->local_address());
  const auto local_sa = ip_sockaddr_of(local);
  if (!local_sa) return transport_error("quic: unusable address");
  core->local_sa = *local_sa;
  KST_TRY(core->cred, TlsCredentials::server_self_signed());
  // Here the worker starts without a connection; the first suitable packet creates it and supplies
  // the peer's address.
  core->start();
  std::unique_ptr<QuicConnection> out(new QuicConnection(std::move(core)));
  const Waited w = wait_open(*out->core_, settings.open_limit);
  if (w.failure) return transport_error(*w.failure);
  if (!w.opened) {
    out->close("accept timed out");
    return transport_error("quic accept timed out");
  }
  return out;
}

ByteStream& QuicConnection::stream() {
  // Created on the first call without a lock, so two threads must not make that call at once.
  // Later calls return the same object.
  if (!stream_) stream_ = std::make_unique<ConnStream>(*core_);
  return *stream_;
}

// Ends this side's stream and waits until the peer acknowledged every queued byte. That proves its
// QUIC layer has the data, not that its application read it.
Status QuicConnection::finish(std::chrono::milliseconds limit) {
  std::unique_lock lk(core_->mu);
  core_->fin_wanted = true;
  lk.unlock();
  core_->socket->wake();
  lk.lock();
  core_->cv.wait_for(lk, limit,
                     [&] { return (core_->fin_sent && core_->acked >= core_->queued_end) || core_->failure; });
  // Checked before the failure: a peer that took everything and then closed still counts as
  // success.
  if (core_->fin_sent && core_->acked >= core_->queued_end) return {};
  if (!core_->failure) return stream_error("quic: the peer did not take the end of the stream in time");
  return stream_error(*core_->failure);
}

void QuicConnection::set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Without a deadline a read waits until data, the end or a failure arrives.
  std::lock_guard lk(core_->mu);
  core_->read_deadline = deadline;
}

const QuicSettings& QuicConnection::settings() const { return core_->settings; }

void QuicConnection::close(std::string_view reason) {
  {
    std::lock_guard lk(core_->mu);
    ngtcp2_connection_close_error ccerr;
    ngtcp2_connection_close_error_set_application_error(&ccerr, 0, reinterpret_cast<const std::uint8_t*>(reason.data()),
                                                        reason.size());
    // The close packet is queued before the worker is told to stop, and the stop comes after the
    // lock is released; otherwise the join would wait on a worker that waits for this lock.
    core_->write_close(ccerr);
    core_->fail("quic: connection closed");
  }
  core_->stop_worker();
}

Result<Bytes> QuicConnection::exporter(std::string_view label, std::size_t size) const {
  std::lock_guard lk(core_->mu);
  // The keying material comes from the handshake's secrets, so there is none to give before it
  // completes.
  if (!core_->tls || !core_->handshake_done) return transport_error("quic: handshake not complete");
  return core_->tls->exporter(label, size);
}

std::string QuicConnection::alpn() const {
  std::lock_guard lk(core_->mu);
  // Empty while no TLS session exists, as on a server before its first packet.
  return core_->tls ? core_->tls->alpn() : std::string();
}

std::optional<std::string> QuicConnection::peer_close_reason() const {
  std::lock_guard lk(core_->mu);
  // Stays unset until the peer's close is read, and is an empty string if that close gave no
  // reason. A close arriving after a local failure is not recorded.
  return core_->peer_reason;
}

QuicConnection::PathReport QuicConnection::path_report() const {
  std::lock_guard lk(core_->mu);
  PathReport r;
  r.idle_closed = core_->idle_closed;
  if (core_->conn) {
    ngtcp2_conn_stat stat{};
    ngtcp2_conn_get_conn_stat(core_->conn, &stat);
    r.rtt = std::chrono::nanoseconds(stat.smoothed_rtt);
    r.lost_packets = core_->stream_lost;
    // The live count is gone once the stream has closed, the saved one is zero before that, so the
    // larger is right in both cases: 7 saved and 0 live gives 7.
    if (core_->stream_id >= 0)
      r.lost_packets =
          std::max<std::uint64_t>(r.lost_packets, ngtcp2_conn_get_stream_loss_count(core_->conn, core_->stream_id));
  }
  return r;
}

UdpAddress QuicConnection::peer() const {
  // Locked because on the accepting side the worker fills it in when the first packet arrives.
  std::lock_guard lk(core_->mu);
  return core_->peer;
}

}  // namespace kst::quic
