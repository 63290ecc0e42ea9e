// The system responder through libavahi-client. The client's poll loop runs on one thread of ours
// ("mdns") with a lock held except while it sleeps in poll(); every call from another thread takes
// the same lock and wakes the loop, so the library is only ever entered by one thread at a time.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>

#include "core/base/log.hpp"
#include "platform/mdns.hpp"
#include "platform/platform_error.hpp"
#include "platform/tcp.hpp"

namespace kst::platform {

namespace {

std::string avahi_error_text(int code) { return avahi_strerror(code); }

AvahiStringList* txt_list(const MdnsTxt& txt) {
  AvahiStringList* l = nullptr;
  // avahi_string_list_add_pair puts each entry in front: added last to first, they keep their order.
  for (auto it = txt.rbegin(); it != txt.rend(); ++it)
    l = avahi_string_list_add_pair(l, it->key.c_str(), it->value.c_str());
  return l;
}

MdnsTxt txt_entries(AvahiStringList* l) {
  MdnsTxt out;
  for (; l; l = avahi_string_list_get_next(l)) {
    char* key = nullptr;
    char* value = nullptr;
    size_t size = 0;
    if (avahi_string_list_get_pair(l, &key, &value, &size) != 0) continue;
    out.push_back({key, value ? std::string(value, size) : std::string()});
    avahi_free(key);
    avahi_free(value);
  }
  return out;
}

std::string address_text(const AvahiAddress* a) {
  char buf[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(buf, sizeof buf, a);
  return buf;
}

// A link-local IPv6 answer is reachable only through the interface it came in on: the text names
// that interface as its zone, so the address can be dialled.
std::string address_text(const AvahiAddress* a, AvahiIfIndex iface) {
  std::string text = address_text(a);
  const bool link_local =
      a->proto == AVAHI_PROTO_INET6 && a->data.ipv6.address[0] == 0xfe && (a->data.ipv6.address[1] & 0xc0) == 0x80;
  return link_local && iface > 0 ? tcp_scoped_ip_text(text, static_cast<std::uint32_t>(iface)) : text;
}

class AvahiResponder;

// A registration or a published host name: the records it adds, given to a fresh group whenever
// the responder comes back.
struct Group {
  AvahiResponder* owner = nullptr;
  std::string what;                           // "register", "publish host": its errors' prefix
  std::function<int(AvahiEntryGroup*)> fill;  // adds the records; an avahi error code or 0
  AvahiEntryGroup* group = nullptr;           // none while the responder is away
};

// One browse: the instances seen per interface and family, each with a resolver that stays
// open so that a changed port, address or TXT record is reported again.
struct Browse {
  AvahiResponder* owner = nullptr;
  std::string type;
  std::shared_ptr<MdnsEvents> events;
  AvahiServiceBrowser* browser = nullptr;  // none while the responder is away
  struct Instance {
    std::map<std::pair<AvahiIfIndex, AvahiProtocol>, AvahiServiceResolver*> resolvers;
    std::set<std::string> addresses;
  };
  std::map<std::string, Instance> instances;  // by full name
};

// The service types the responder knows, each browsed for its instances (see watch_others).
struct TypeWatch {
  AvahiResponder* owner = nullptr;
  AvahiServiceTypeBrowser* browser = nullptr;  // none while the responder is away
  std::vector<AvahiServiceBrowser*> instances;
  std::shared_ptr<std::atomic<bool>> heard;
};

void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state, void*) {
  if (state == AVAHI_ENTRY_GROUP_COLLISION)
    log_line("mdns: a name this device registered is already taken on the network");
  else if (state == AVAHI_ENTRY_GROUP_FAILURE)
    log_line("mdns: registration failed: " + avahi_error_text(avahi_client_errno(avahi_entry_group_get_client(g))));
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
                const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self);
void on_type(AvahiServiceTypeBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
             const char* type, const char* domain, AvahiLookupResultFlags, void* self);

// The event loop an avahi client runs on: the library's simple poll on a thread of its own, which
// lets go of the lock every entry into the library holds while it sleeps.
class AvahiLoop {
 public:
  AvahiLoop() = default;
  AvahiLoop(const AvahiLoop&) = delete;
  AvahiLoop& operator=(const AvahiLoop&) = delete;
  ~AvahiLoop() {
    stop();
    if (poll_) avahi_simple_poll_free(poll_);
  }

  bool open() {
    poll_ = avahi_simple_poll_new();
    if (poll_) avahi_simple_poll_set_func(poll_, &AvahiLoop::poll_unlocked, this);
    return poll_ != nullptr;
  }
  const AvahiPoll* api() const { return avahi_simple_poll_get(poll_); }
  Status start(ThreadLauncher& threads, const char* name, std::function<void()> body) {
    auto loop = threads.start({name, 0}, std::move(body));
    if (!loop.ok()) return std::move(loop).error();
    thread_ = std::move(*loop);
    return {};
  }
  // One pass of the library's loop, under the lock; false once the loop was told to quit.
  bool iterate(int timeout_ms) { return avahi_simple_poll_iterate(poll_, timeout_ms) == 0; }
  void wakeup() { avahi_simple_poll_wakeup(poll_); }
  // Ends the thread's loop and waits for it; a client on the loop is freed after this.
  void stop() {
    if (!thread_) return;
    {
      std::lock_guard l(m_);
      avahi_simple_poll_quit(poll_);
      avahi_simple_poll_wakeup(poll_);
    }
    thread_->join();
    thread_.reset();
  }
  std::mutex& mutex() { return m_; }

 private:
  static int poll_unlocked(struct pollfd* fds, unsigned int n, int timeout, void* self) {
    auto* loop = static_cast<AvahiLoop*>(self);
    loop->m_.unlock();
    const int got = ::poll(fds, n, timeout);
    loop->m_.lock();
    return got;
  }

  std::mutex m_;
  AvahiSimplePoll* poll_ = nullptr;
  std::unique_ptr<ThreadHandle> thread_;
};

// The daemon may go away and come back (a restart, an upgrade): the responder then drops its
// client, makes a new one that waits for the daemon, and once that one runs it registers, publishes
// and browses again everything whose handle still stands. Browses stay open across the gap; each
// instance they knew is reported removed when the daemon goes and found again when it is back.
class AvahiResponder final : public MdnsResponder {
 public:
  static Result<std::unique_ptr<MdnsResponder>> create(ThreadLauncher& threads) {
    std::unique_ptr<AvahiResponder> r(new AvahiResponder());
    if (!r->loop_.open()) return Error("multicast DNS: out of memory");
    int err = 0;
    r->client_ = avahi_client_new(r->loop_.api(), AvahiClientFlags(0), &AvahiResponder::on_client, r.get(), &err);
    // The usual cause is a computer without the daemon running: say so in words a user can act on.
    if (!r->client_ && err == AVAHI_ERR_NO_DAEMON)
      return platform_error(PlatformFault::kUnavailable,
                            "this computer's network discovery service (avahi-daemon) is not running. Start it, "
                            "or connect by address.");
    if (!r->client_)
      return platform_error(PlatformFault::kUnavailable,
                            fmt::format("multicast DNS responder: {}", avahi_error_text(err)));
    AvahiResponder* self = r.get();
    KST_TRY_STATUS(r->loop_.start(threads, "mdns", [self] { self->run(); }).context("multicast DNS responder thread"));
    return std::unique_ptr<MdnsResponder>(std::move(r));
  }

  ~AvahiResponder() override {
    loop_.stop();
    // Browses and registrations hold a pointer to the client: they are gone before the responder.
    if (client_) avahi_client_free(client_);
  }

  Result<std::unique_ptr<MdnsHandle>> register_service(const MdnsService& s) override;
  Result<std::unique_ptr<MdnsHandle>> browse(std::string_view type, std::shared_ptr<MdnsEvents> events) override;
  Result<std::vector<std::string>> resolve_host(std::string_view host, std::chrono::milliseconds timeout) override;
  Result<std::unique_ptr<MdnsHandle>> publish_host(std::string_view host,
                                                   const std::vector<std::string>& addresses) override;
  Result<std::unique_ptr<MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>> heard) override;

  // The lock every entry into the library holds; the loop wakes up to see what changed.
  std::unique_lock<std::mutex> enter() {
    std::unique_lock l(loop_.mutex());
    loop_.wakeup();
    return l;
  }
  AvahiClient* client() const { return client_; }
  // Whether the daemon answers now; a record added while it does not waits for it to come back.
  bool connected() const {
    if (!client_) return false;
    const AvahiClientState s = avahi_client_get_state(client_);
    return s == AVAHI_CLIENT_S_RUNNING || s == AVAHI_CLIENT_S_REGISTERING || s == AVAHI_CLIENT_S_COLLISION;
  }

  // Each gives its record to the current client; 0 or the avahi error. Under the lock, connected.
  int open(Group& g) {
    g.group = avahi_entry_group_new(client_, &on_group, nullptr);
    if (!g.group) return avahi_client_errno(client_);
    int err = g.fill(g.group);
    if (err == 0) err = avahi_entry_group_commit(g.group);
    if (err != 0) {
      avahi_entry_group_free(g.group);
      g.group = nullptr;
    }
    return err;
  }
  int open(Browse& b) {
    b.browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, b.type.c_str(), nullptr,
                                          AvahiLookupFlags(0), &on_browsed, &b);
    return b.browser ? 0 : avahi_client_errno(client_);
  }
  int open(TypeWatch& w) {
    w.browser = avahi_service_type_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
                                               AvahiLookupFlags(0), &on_type, &w);
    return w.browser ? 0 : avahi_client_errno(client_);
  }

  // The records whose handles stand, under the lock.
  std::set<Group*> groups_;
  std::set<Browse*> browses_;
  std::set<TypeWatch*> watches_;
  std::condition_variable_any answered_;

 private:
  AvahiResponder() = default;

  // How often a new client is tried while the system bus itself does not answer.
  static constexpr int kReconnectMs = 1000;

  void run() {
    std::unique_lock l(loop_.mutex());
    while (loop_.iterate(client_ ? -1 : kReconnectMs)) {
      if (lost_) drop_client();
      if (!client_) reconnect();
      if (lost_) drop_client();  // failed at once: tried again after a pause
      if (reopen_) reopen_all();
    }
  }

  // Called inside the library: it only notes what the loop does next.
  static void on_client(AvahiClient*, AvahiClientState state, void* self) {
    auto* r = static_cast<AvahiResponder*>(self);
    if (state == AVAHI_CLIENT_FAILURE) r->lost_ = true;
    if (state == AVAHI_CLIENT_S_RUNNING) r->reopen_ = true;
  }

  // The daemon went away: the client and every object on it go; the records stay for the next one.
  void drop_client() {
    lost_ = false;
    if (!away_) log_line("mdns: lost the connection to the multicast DNS responder");
    for (Group* g : groups_) g->group = nullptr;
    for (Browse* b : browses_) {
      b->browser = nullptr;
      for (const auto& [full, inst] : b->instances) b->events->push(MdnsRemoved{b->type, full});
      b->instances.clear();
    }
    for (TypeWatch* w : watches_) {
      w->browser = nullptr;
      w->instances.clear();
    }
    avahi_client_free(client_);  // frees the groups, browsers and resolvers made on it
    client_ = nullptr;
    away_ = true;
  }

  // A client that waits for the daemon to appear; none while the system bus does not answer.
  void reconnect() {
    int err = 0;
    client_ = avahi_client_new(loop_.api(), AVAHI_CLIENT_NO_FAIL, &AvahiResponder::on_client, this, &err);
    if (!client_ && !bus_fault_logged_) {
      log_line("mdns: cannot reach the multicast DNS responder yet: " + avahi_error_text(err));
      bus_fault_logged_ = true;
    }
  }

  void reopen_all() {
    reopen_ = false;
    if (!connected()) return;
    const auto failed = [](std::string_view what, int err) {
      log_line(fmt::format("mdns: {} again: {}", what, avahi_error_text(err)));
    };
    for (Group* g : groups_)
      if (!g->group)
        if (int err = open(*g)) failed(g->what, err);
    for (Browse* b : browses_)
      if (!b->browser)
        if (int err = open(*b)) failed("browse", err);
    for (TypeWatch* w : watches_)
      if (!w->browser)
        if (int err = open(*w)) failed("browse service types", err);
    if (away_) log_line("mdns: the multicast DNS responder is back");
    away_ = false;
    bus_fault_logged_ = false;
  }

  AvahiLoop loop_;
  AvahiClient* client_ = nullptr;
  bool lost_ = false;    // the client failed: the loop replaces it
  bool reopen_ = false;  // a client runs: the loop gives it the records it lacks
  bool away_ = false;    // since a loss, until the records are back
  bool bus_fault_logged_ = false;
};

class GroupHandle final : public MdnsHandle {
 public:
  explicit GroupHandle(std::unique_ptr<Group> g) : g_(std::move(g)) {}
  ~GroupHandle() override {
    auto l = g_->owner->enter();
    if (g_->group) avahi_entry_group_free(g_->group);  // withdraws its records
    g_->owner->groups_.erase(g_.get());
  }

 private:
  std::unique_ptr<Group> g_;
};

// Published at once while the daemon answers (its refusal is the error); kept for its return
// while it is away.
Result<std::unique_ptr<MdnsHandle>> publish_group(AvahiResponder& r, std::unique_ptr<Group> g) {
  auto l = r.enter();
  if (r.connected())
    if (int err = r.open(*g)) return Error(g->what + ": " + avahi_error_text(err));
  r.groups_.insert(g.get());
  l.unlock();
  return std::unique_ptr<MdnsHandle>(new GroupHandle(std::move(g)));
}

Result<std::unique_ptr<MdnsHandle>> AvahiResponder::register_service(const MdnsService& s) {
  auto g = std::make_unique<Group>();
  g->owner = this;
  g->what = "register";
  g->fill = [s](AvahiEntryGroup* group) {
    AvahiStringList* txt = txt_list(s.txt);
    const int err =
        avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                             s.instance.c_str(), s.type.c_str(), nullptr, nullptr, s.port, txt);
    avahi_string_list_free(txt);
    return err;
  };
  return publish_group(*this, std::move(g));
}

Result<std::unique_ptr<MdnsHandle>> AvahiResponder::publish_host(std::string_view host,
                                                                 const std::vector<std::string>& addresses) {
  std::vector<AvahiAddress> parsed;
  for (const auto& text : addresses) {
    AvahiAddress a;
    if (!avahi_address_parse(text.c_str(), AVAHI_PROTO_UNSPEC, &a))
      return Error("publish host: " + avahi_error_text(AVAHI_ERR_INVALID_ADDRESS));
    parsed.push_back(a);
  }
  auto g = std::make_unique<Group>();
  g->owner = this;
  g->what = "publish host";
  g->fill = [name = std::string(host), parsed](AvahiEntryGroup* group) {
    for (const AvahiAddress& a : parsed)
      if (int err = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                                  name.c_str(), &a))
        return err;
    return 0;
  };
  return publish_group(*this, std::move(g));
}

void on_resolved(AvahiServiceResolver*, AvahiIfIndex iface, AvahiProtocol, AvahiResolverEvent event, const char* name,
                 const char* type, const char* domain, const char* host, const AvahiAddress* a, uint16_t port,
                 AvahiStringList* txt, AvahiLookupResultFlags, void* self) {
  if (event != AVAHI_RESOLVER_FOUND || !a) return;  // a failed lookup is retried by the open resolver
  auto* b = static_cast<Browse*>(self);
  const std::string full = fmt::format("{}.{}.{}", name, type, domain);
  auto it = b->instances.find(full);
  if (it == b->instances.end()) return;
  it->second.addresses.insert(address_text(a, iface));
  b->events->push(MdnsResolved{full, host ? host : "",
                               std::vector<std::string>(it->second.addresses.begin(), it->second.addresses.end()), port,
                               txt_entries(txt)});
}

void on_browsed(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
                const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
  auto* b = static_cast<Browse*>(self);
  if (event == AVAHI_BROWSER_FAILURE) {
    // A lost daemon is the responder's to mend; any other failure ends the browse.
    if (avahi_client_errno(b->owner->client()) != AVAHI_ERR_DISCONNECTED) b->events->close();
    return;
  }
  if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
  const std::string full = fmt::format("{}.{}.{}", name, type, domain);
  auto& inst = b->instances[full];
  const auto where = std::make_pair(iface, proto);
  if (event == AVAHI_BROWSER_NEW) {
    if (inst.resolvers.count(where)) return;
    // Each family's announcement resolves to an address of that family: an IPv4 one answered with
    // the host's link-local IPv6 address alone would leave the peer without an address to dial.
    AvahiServiceResolver* r = avahi_service_resolver_new(b->owner->client(), iface, proto, name, type, domain, proto,
                                                         AvahiLookupFlags(0), &on_resolved, b);
    if (r) inst.resolvers[where] = r;
    return;
  }
  if (auto r = inst.resolvers.find(where); r != inst.resolvers.end()) {
    avahi_service_resolver_free(r->second);
    inst.resolvers.erase(r);
  }
  if (!inst.resolvers.empty()) return;  // still announced on another interface or family
  b->instances.erase(full);
  b->events->push(MdnsRemoved{type, full});
}

class BrowseHandle final : public MdnsHandle {
 public:
  explicit BrowseHandle(std::unique_ptr<Browse> b) : b_(std::move(b)) {}
  ~BrowseHandle() override {
    {
      auto l = b_->owner->enter();
      for (auto& [name, inst] : b_->instances)
        for (auto& [where, r] : inst.resolvers) avahi_service_resolver_free(r);
      if (b_->browser) avahi_service_browser_free(b_->browser);
      b_->owner->browses_.erase(b_.get());
    }
    b_->events->close();
  }

 private:
  std::unique_ptr<Browse> b_;
};

Result<std::unique_ptr<MdnsHandle>> AvahiResponder::browse(std::string_view type, std::shared_ptr<MdnsEvents> events) {
  auto b = std::make_unique<Browse>();
  b->owner = this;
  b->type = std::string(type);
  b->events = std::move(events);
  auto l = enter();
  if (connected())
    if (int err = open(*b)) return Error("browse: " + avahi_error_text(err));
  browses_.insert(b.get());
  l.unlock();
  return std::unique_ptr<MdnsHandle>(new BrowseHandle(std::move(b)));
}

// The service types the responder knows, from its cache first and then from the network, each
// browsed for its instances: an instance that is not this machine's own (avahi marks those local;
// a type it does not) means another device's announcements arrive.
void on_instance(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, const char*,
                 const char*, AvahiLookupResultFlags flags, void* self) {
  if (event == AVAHI_BROWSER_NEW && (flags & AVAHI_LOOKUP_RESULT_LOCAL) == 0)
    static_cast<TypeWatch*>(self)->heard->store(true);
}

void on_type(AvahiServiceTypeBrowser*, AvahiIfIndex iface, AvahiProtocol proto, AvahiBrowserEvent event,
             const char* type, const char* domain, AvahiLookupResultFlags, void* self) {
  auto* w = static_cast<TypeWatch*>(self);
  if (event != AVAHI_BROWSER_NEW || !type || w->heard->load()) return;
  if (AvahiServiceBrowser* b = avahi_service_browser_new(w->owner->client(), iface, proto, type, domain,
                                                         AvahiLookupFlags(0), &on_instance, w))
    w->instances.push_back(b);
}

class TypeWatchHandle final : public MdnsHandle {
 public:
  explicit TypeWatchHandle(std::unique_ptr<TypeWatch> w) : w_(std::move(w)) {}
  ~TypeWatchHandle() override {
    auto l = w_->owner->enter();
    for (AvahiServiceBrowser* b : w_->instances) avahi_service_browser_free(b);
    if (w_->browser) avahi_service_type_browser_free(w_->browser);
    w_->owner->watches_.erase(w_.get());
  }

 private:
  std::unique_ptr<TypeWatch> w_;
};

Result<std::unique_ptr<MdnsHandle>> AvahiResponder::watch_others(std::shared_ptr<std::atomic<bool>> heard) {
  auto w = std::make_unique<TypeWatch>();
  w->owner = this;
  w->heard = std::move(heard);
  auto l = enter();
  if (connected())
    if (int err = open(*w)) return Error("browse service types: " + avahi_error_text(err));
  watches_.insert(w.get());
  l.unlock();
  return std::unique_ptr<MdnsHandle>(new TypeWatchHandle(std::move(w)));
}

struct HostProbe {
  AvahiResponder* owner = nullptr;
  std::vector<std::string> found;
  bool done = false;
};

void on_host(AvahiHostNameResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
             const AvahiAddress* a, AvahiLookupResultFlags, void* self) {
  auto* p = static_cast<HostProbe*>(self);
  if (event == AVAHI_RESOLVER_FOUND && a) p->found.push_back(address_text(a));
  p->done = true;
  p->owner->answered_.notify_all();
}

Result<std::vector<std::string>> AvahiResponder::resolve_host(std::string_view host,
                                                              std::chrono::milliseconds timeout) {
  HostProbe probe{this, {}, false};
  auto l = enter();
  const std::string name(host);
  if (!connected()) return Error("resolve " + name + ": the multicast DNS responder is away");
  AvahiHostNameResolver* r = avahi_host_name_resolver_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(),
                                                          AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &on_host, &probe);
  if (!r) return Error("resolve " + name + ": " + avahi_error_text(avahi_client_errno(client_)));
  // The loop gives the lock up while it polls, so the answer can arrive while this thread waits.
  answered_.wait_for(l, timeout, [&] { return probe.done; });
  avahi_host_name_resolver_free(r);
  return std::move(probe.found);
}

// A client that waits for the daemon (AVAHI_CLIENT_NO_FAIL: the library follows the daemon's
// name on the bus), told once it runs; it then has nothing left to do.
class ResponderWait final : public MdnsHandle {
 public:
  static Result<std::unique_ptr<MdnsHandle>> create(ThreadLauncher& threads, std::function<void()> appeared) {
    std::unique_ptr<ResponderWait> w(new ResponderWait(std::move(appeared)));
    if (!w->loop_.open()) return Error("multicast DNS: out of memory");
    int err = 0;
    w->client_ = avahi_client_new(w->loop_.api(), AVAHI_CLIENT_NO_FAIL, &ResponderWait::on_client, w.get(), &err);
    if (!w->client_)
      return platform_error(PlatformFault::kUnavailable,
                            fmt::format("multicast DNS responder: {}", avahi_error_text(err)));
    if (w->told_) return std::unique_ptr<MdnsHandle>(std::move(w));
    ResponderWait* self = w.get();
    KST_TRY_STATUS(w->loop_.start(threads, "mdns-wait", [self] { self->run(); }).context("multicast DNS wait thread"));
    return std::unique_ptr<MdnsHandle>(std::move(w));
  }

  ~ResponderWait() override {
    loop_.stop();
    if (client_) avahi_client_free(client_);
  }

 private:
  explicit ResponderWait(std::function<void()> appeared) : appeared_(std::move(appeared)) {}

  void run() {
    std::unique_lock l(loop_.mutex());
    while (!told_ && loop_.iterate(-1)) {
    }
  }

  static void on_client(AvahiClient*, AvahiClientState state, void* self) {
    auto* w = static_cast<ResponderWait*>(self);
    if (state != AVAHI_CLIENT_S_RUNNING || w->told_) return;
    w->told_ = true;
    if (w->appeared_) w->appeared_();
  }

  std::function<void()> appeared_;
  AvahiLoop loop_;
  AvahiClient* client_ = nullptr;
  bool told_ = false;
};

}  // namespace

Result<std::unique_ptr<MdnsResponder>> system_mdns_responder(ThreadLauncher& threads) {
  return AvahiResponder::create(threads);
}

Result<std::unique_ptr<MdnsHandle>> mdns_await_responder(ThreadLauncher& threads, std::function<void()> appeared) {
  return ResponderWait::create(threads, std::move(appeared));
}

}  // namespace kst::platform
