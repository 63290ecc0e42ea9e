/*
 * Carries out the user's changes to LAN trust and peer addresses and keeps the places that
 * remember them in step. A change of trust goes to the membership journal first, when one opens,
 * then to the trusted list in the settings, and to the running mesh after that. Withdrawing trust
 * also clears the peer book, the owed deletions and the manual addresses, whose matching needs the
 * peer's addresses gathered before the removal. Everything is reached through `LanCommandContext`,
 * and a change of trust works without a running mesh, except that a device not yet trusted must
 * first have proved its key to one. Pairing and a confirmed re-admission share one path for
 * recording the key.
 */
#include "desktop/lan/lan_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/history/pending_deletes.hpp"
#include "core/json/codec.hpp"
#include "core/mesh/device_id.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/peerbook/peer_book.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::lan {

namespace km = kst::mesh;

namespace {

// history.db's pending deletions for an untrusted or removed peer; a device without the database
// has none, and none is made.
void pending_deletes_forget(const platform::KnownFolders& folders, std::string_view id) {
  auto data = folders.data_dir();
  if (!data) return;
  const auto path = *data / "history.db";
  // With the error code form, a path that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto ledger = kst::history::open_pending_deletes_ledger(path);
  if (!ledger.ok()) {
    log_line("warn: lan: the deletion ledger could not be opened: " + ledger.error().to_string());
    return;
  }
  kst::history::pending_deletes_clear_peer(**ledger, id);
}

// Null when there is no runtime callback, when no mesh runs, or when the runtime is not a
// `MeshCommandTarget`; callers treat these alike as "no mesh".
std::shared_ptr<km::MeshNode> running_mesh(LanCommandContext& ctx) {
  return ctx.runtime ? mesh_node_of(ctx.runtime()) : nullptr;
}

// May be null, and callers test for it: trust is then kept in the settings alone, while
// `mesh_remove_device` gives up.
std::shared_ptr<km::MembershipJournal> open_journal(LanCommandContext& ctx) {
  return mesh::membership_journal_open(*ctx.membership, *ctx.folders, ctx.settings->copy());
}

// The addresses this device knows `id` at: the running mesh's peer table (a manual probe records
// the address it verified there) and the remembered peers. Read before the removal forgets them.
std::vector<km::SocketAddress> known_addresses_of(LanCommandContext& ctx, std::string_view id) {
  std::vector<km::SocketAddress> out;
  if (auto node = running_mesh(ctx))
    if (auto peer = km::mesh_peer_copy(*node->state, id)) {
      // `ips` carry no port of their own and take the peer's, so they are left out while that is
      // 0. `addrs` are whole addresses and are taken either way. The same address may end up in
      // the list twice, which does no harm since it is only searched.
      if (peer->port != 0)
        for (const auto& ip : peer->ips) out.push_back({ip, peer->port});
      out.insert(out.end(), peer->addrs.begin(), peer->addrs.end());
    }
  if (const auto file = peerbook::peer_book_path(ctx.folders->config_dir()))
    if (const auto book = peerbook::peer_book_read(*file))
      for (const auto& seed : peerbook::peer_book_dial_list(*book))
        if (seed.id == id) out.insert(out.end(), seed.addresses.begin(), seed.addresses.end());
  return out;
}

// A removed device's manual addresses go with it: left in the list, every start would dial them
// and complete a hello with the device that is no longer a member.
void manual_peers_forget(LanCommandContext& ctx, std::string_view id, const std::vector<km::SocketAddress>& addrs) {
  if (addrs.empty() || !ctx.resolver) return;
  std::vector<std::string> gone;
  for (const auto& entry : ctx.settings->snapshot()->manual_peers) {
    auto resolved = resolve_manual_address(*ctx.resolver, entry);
    if (resolved.ok() && std::find(addrs.begin(), addrs.end(), *resolved) != addrs.end()) gone.push_back(entry);
  }
  if (gone.empty()) return;
  const Status saved = ctx.settings->change_if([&](settings::AppConfig& c) {
    // False when the entries have left the list since the snapshot was taken, so there is nothing
    // to change.
    return std::erase_if(c.manual_peers, [&](const std::string& entry) {
             return std::find(gone.begin(), gone.end(), entry) != gone.end();
           }) > 0;
  });
  if (!saved.ok())
    log_line(fmt::format("warn: could not remove the manual peer address(es) of {}: {}", id, saved.error().message()));
  else
    log_line(fmt::format("removed {} manual peer address(es) of {}", gone.size(), id));
}

// Whether the running mesh has seen this peer prove its key in an authenticated session. A name
// and an id from a multicast announcement prove nothing: anyone on the network can send one.
bool peer_key_proved(LanCommandContext& ctx, std::string_view device_id) {
  auto runtime = ctx.runtime ? ctx.runtime() : nullptr;
  if (!runtime) return false;
  for (const auto& p : runtime->peer_status_list())
    if (p.device_id == device_id) return p.identity_confirmed == "yes";
  return false;
}

// The device key the running mesh saw this peer prove in its last authenticated session: what an
// approval binds the id to, since a member is believed only with the key on record for it.
std::optional<km::DeviceKey> proved_key(LanCommandContext& ctx, std::string_view device_id) {
  auto node = running_mesh(ctx);
  if (!node) return std::nullopt;
  auto peer = km::mesh_peer_copy(*node->state, device_id);
  return peer ? peer->device_key : std::nullopt;
}

bool already_trusted(LanCommandContext& ctx, const std::shared_ptr<km::MembershipJournal>& journal,
                     std::string_view device_id) {
  // Either record is enough: the journal is asked first, and the settings' list covers a device
  // that the journal lacks or that is trusted while no journal opens.
  if (journal && journal->contains(device_id)) return true;
  const auto config = ctx.settings->snapshot();
  return std::any_of(config->trusted_devices.begin(), config->trusted_devices.end(),
                     [&](const settings::ConfigTrustedDevice& t) { return t.id == device_id; });
}

}  // namespace

std::shared_ptr<km::MeshNode> mesh_node_of(const std::shared_ptr<sync::LanRuntime>& runtime) {
  auto* target = dynamic_cast<MeshCommandTarget*>(runtime.get());
  if (!target) return nullptr;
  // This pointer shares ownership with `runtime` but points at the node inside it. Whoever holds
  // the node thus keeps the whole runtime alive, even if the engine lets go of it meanwhile.
  return std::shared_ptr<km::MeshNode>(runtime, &target->mesh_node());
}

Result<km::SocketAddress> resolve_manual_address(const platform::NameResolver& resolver, std::string_view text) {
  auto typed = km::parse_host_port(settings::trim_unicode_space(text), kManualPeerDefaultPort);
  if (!typed) return Error("That is not an address and port, like 192.168.1.20:51000.");
  // The resolver's own words ("Name or service not known") tell a user nothing they can act on.
  const auto not_found = [&] {
    return Error(
        fmt::format("No computer named \"{}\" was found on this network. Type its IP address instead, "
                    "like 192.168.1.20:51000.",
                    typed->host));
  };
  auto found = resolver.resolve(typed->host, typed->port);
  if (!found.ok()) return not_found();
  // The first answer that parses as an IP address wins, in the resolver's order; a lookup that
  // succeeds without such an answer is reported like a failed one.
  for (const auto& a : *found)
    if (auto ip = km::parse_ip_address(a.ip)) return km::SocketAddress{*ip, a.port};
  return not_found();
}

std::vector<commands::PeerView> get_peers(LanCommandContext& ctx) {
  auto runtime = ctx.runtime ? ctx.runtime() : nullptr;
  if (!runtime) return {};
  // The mesh's changes are passed on before the kept answer is asked for, so that `get` can take
  // them into account in this very call.
  if (const auto* target = dynamic_cast<const MeshCommandTarget*>(runtime.get()))
    ctx.peers.mesh_changes(target->peer_changes());
  return ctx.peers.get(runtime.get(), ctx.clock->monotonic(), [&] {
    std::vector<commands::PeerView> rows = runtime->peer_status_list();
    const auto config = ctx.settings->snapshot();
    // The list is of other devices, so a row with this device's own id is dropped.
    std::erase_if(rows, [&](const commands::PeerView& p) { return p.device_id == config->device_id; });
    for (auto& p : rows) {
      // A name the mesh reports is kept; only an empty one is filled from the trusted list, and it
      // stays empty if the device is not there either.
      if (!p.name.empty()) continue;
      for (const auto& t : config->trusted_devices)
        if (t.id == p.device_id) p.name = t.name;
    }
    return rows;
  });
}

commands::CmdStatus mesh_sync_now(LanCommandContext& ctx) {
  // Either target may be absent, and the poll's result is dropped: ok means that the request was
  // passed on where possible, not that a sync took place.
  if (ctx.poll_now) ctx.poll_now();
  if (auto node = running_mesh(ctx)) km::mesh_request_sync(node->channel.get());
  return commands::cmd_ok();
}

commands::CmdStatus set_peer_trust(LanCommandContext& ctx, std::string_view device_id, std::string_view name,
                                   bool trusted) {
  if (!km::is_mesh_device_id(device_id)) return commands::command_error_from_message("Invalid device id.");
  auto journal = open_journal(ctx);
  // Only a first grant needs the proof. Withdrawing trust, or granting it again to a device
  // already on record (to rename it, say), works while the peer is offline.
  if (trusted && !already_trusted(ctx, journal, device_id) && !peer_key_proved(ctx, device_id))
    return commands::command_error_from_message(std::string(kTrustNeedsProof));
  std::vector<std::string> removed;
  // May be none even for a grant, for instance when a device already on record is renamed while no
  // mesh runs; the grant then goes on without a key.
  const std::optional<km::DeviceKey> key = trusted ? proved_key(ctx, device_id) : std::nullopt;
  const std::vector<km::SocketAddress> addresses =
      trusted ? std::vector<km::SocketAddress>{} : known_addresses_of(ctx, device_id);
  // The journal goes first: if it refuses the change, the command ends here with the settings and
  // the mesh untouched.
  if (journal) {
    auto changed = trusted ? journal->admit(device_id, name, key) : journal->remove(device_id);
    if (!changed.ok()) return commands::command_error_internal("set_peer_trust", changed.error().message());
    // Stays empty for a grant and for a device the journal had nothing to remove for, so the mesh
    // is told only of removals made here.
    if (!trusted && changed->changed) removed.emplace_back(device_id);
  }
  const Status saved = ctx.settings->change([&](settings::AppConfig& c) {
    // When the journal can be read, the trusted list is brought in line with its members and then
    // gets the name given by the caller; an empty name leaves the present one alone. Otherwise the
    // list is edited directly below.
    auto members = journal ? journal->copy() : Result<km::JournalState>(Error("no membership journal"));
    if (members.ok()) {
      mesh::trusted_devices_merge_membership(c.trusted_devices, *members);
      if (!name.empty())
        for (auto& t : c.trusted_devices)
          if (t.id == device_id) t.name = std::string(name);
      return;
    }
    // Erasing first serves both directions: withdrawing trust ends here, and a grant adds one new
    // row, so an id listed before does not appear twice.
    std::erase_if(c.trusted_devices, [&](const settings::ConfigTrustedDevice& t) { return t.id == device_id; });
    if (trusted)
      c.trusted_devices.push_back(
          {std::string(device_id), std::string(name),
           key ? std::optional(base64_encode(ByteView(key->data(), key->size()))) : std::nullopt});
  });
  if (!saved.ok()) return commands::command_error("set_peer_trust", saved.error());
  // With a journal the mesh gets the removals, an empty list for a grant. Without one, a proved
  // key is set for the id, and failing that the bare trust flag is updated, which is also the way
  // trust is withdrawn.
  if (auto node = running_mesh(ctx)) {
    if (journal)
      km::mesh_forget_devices(*node, removed);
    else if (key)
      km::mesh_set_trusted_key(*node->state, device_id, *key);
    else
      km::mesh_update_trust(*node, device_id, trusted);
  }
  // Reached only once the settings are saved: after a failed save the peer's remembered addresses
  // and owed deletions are still there.
  if (!trusted) {
    if (ctx.peer_book) ctx.peer_book->remove(device_id);
    pending_deletes_forget(*ctx.folders, device_id);
    manual_peers_forget(ctx, device_id, addresses);
  }
  ctx.peers.changed();
  log_line(fmt::format("peer {} ({}) trust set to {}", device_id, name, trusted));
  return commands::cmd_ok();
}

bool mesh_remove_device(LanCommandContext& ctx, std::string_view device_pub) {
  // The caller knows the device by its public key in base64, while the mesh knows it by id, so the
  // ids are looked up first. Without a journal the removal cannot be recorded, and nothing is
  // touched.
  auto journal = open_journal(ctx);
  if (!journal) return false;
  std::vector<std::string> ids;
  // Both searches below may find the same id; it is kept once, so that it is not removed and
  // counted twice.
  const auto add = [&ids](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const auto& t : ctx.settings->snapshot()->trusted_devices)
    if (t.device_pub && *t.device_pub == device_pub) add(t.id);
  // The journal holds raw keys, so the text is decoded and must give exactly 32 bytes; otherwise
  // only the match on the settings' text above counts. This search finds members whose row in the
  // settings has no key.
  if (auto raw = base64_decode(device_pub); raw.ok() && raw->size() == 32) {
    km::DeviceKey key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    for (const auto& id : journal->member_ids())
      if (journal->member_key(id) == key) add(id);
  }
  if (ids.empty()) {
    log_line("removed device has no known mesh id; untrust it in the device list to remove it from the LAN mesh");
    return false;
  }
  std::vector<std::string> removed;
  std::map<std::string, std::vector<km::SocketAddress>> addresses;
  // Gathered for every id before the first removal, since the peer book and the mesh are sources
  // for it and both are told to forget the devices below.
  for (const auto& id : ids) addresses[id] = known_addresses_of(ctx, id);
  // A removal that cannot be recorded is logged and the others still go ahead; that id stays out
  // of `removed`, so its addresses and owed deletions are kept.
  for (const auto& id : ids) {
    auto outcome = journal->remove(id);
    if (!outcome.ok())
      log_line(fmt::format("warn: could not record the removal of {} in the membership journal: {}", id,
                           outcome.error().message()));
    else if (outcome->changed)
      removed.push_back(id);
  }
  // Must follow the removals, as the trusted list is taken from the journal as it now stands.
  mesh::config_sync_trusted_from_membership(*ctx.settings, *journal);
  for (const auto& id : removed) {
    if (ctx.peer_book) ctx.peer_book->remove(id);
    pending_deletes_forget(*ctx.folders, id);
    manual_peers_forget(ctx, id, addresses[id]);
  }
  if (auto node = running_mesh(ctx)) km::mesh_forget_devices(*node, removed);
  ctx.peers.changed();
  log_line(fmt::format("recorded the removal of {} mesh device(s) in the membership journal", removed.size()));
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return !journal->contains(id); });
}

commands::CmdStatus add_manual_peer(LanCommandContext& ctx, std::string_view address) {
  // Trimmed before it is compared and saved, so the same address typed with stray spaces does not
  // make a second entry.
  const std::string typed(settings::trim_unicode_space(address));
  // Resolved before anything is saved, so text that leads nowhere does not enter the list. What is
  // saved is still the typed text, so a host name is looked up again when it is next used.
  auto resolved = resolve_manual_address(*ctx.resolver, typed);
  if (!resolved.ok()) return commands::command_error_from_message(resolved.error().message());
  const Status saved = ctx.settings->change_if([&](settings::AppConfig& c) {
    // Compared as text: a host name and the IP address it stands for are two entries.
    if (std::find(c.manual_peers.begin(), c.manual_peers.end(), typed) != c.manual_peers.end()) return false;
    c.manual_peers.push_back(typed);
    return true;
  });
  if (!saved.ok()) return commands::command_error("add_manual_peer", saved.error());
  // The address stays saved: the next engine start dials every saved address.
  auto node = running_mesh(ctx);
  if (!node) return commands::command_error_from_message("LAN mesh is not running.");
  km::mesh_add_peer_address(node->channel.get(), *resolved);
  ctx.peers.changed();
  return commands::cmd_ok();
}

Status record_repaired_device_key(LanCommandContext& ctx, std::string_view id, std::string_view name,
                                  const std::optional<km::DeviceKey>& key) {
  auto journal = open_journal(ctx);
  if (journal) {
    // A journal error returns from here, before the settings or the mesh have taken up the new
    // key.
    KST_TRY(auto outcome, mesh::membership_record_paired(*journal, id, name, key));
    if (outcome.key_replaced)
      log_line("a re-paired device presented a new device key; the pairing replaced the recorded one");
  }
  const Status saved = ctx.settings->change([&](settings::AppConfig& c) {
    // Read before the rows are erased, so that a pairing that brought no key does not lose the one
    // on record. With "A" recorded, no new key leaves "A", while a new key "B" replaces it and is
    // logged; the same key again changes nothing.
    std::optional<std::string> earlier;
    for (const auto& t : c.trusted_devices)
      if (t.id == id) earlier = t.device_pub;
    std::erase_if(c.trusted_devices, [&](const settings::ConfigTrustedDevice& t) { return t.id == id; });
    std::optional<std::string> pub = earlier;
    if (key) {
      pub = base64_encode(ByteView(key->data(), key->size()));
      if (earlier && *earlier != *pub)
        log_line("a re-paired device's Control key binding was replaced by the key from the new pairing");
    }
    c.trusted_devices.push_back({std::string(id), std::string(name), pub});
    // Merged after the new row is in place, so the merge sees the paired device among the others.
    if (journal)
      if (auto members = journal->copy(); members.ok())
        mesh::trusted_devices_merge_membership(c.trusted_devices, *members);
  });
  if (!saved.ok()) log_line("warn: could not persist LAN trust for the paired device: " + saved.error().to_string());
  if (auto node = running_mesh(ctx)) {
    if (journal)
      km::mesh_forget_devices(*node, {});
    else if (key)
      km::mesh_set_trusted_key(*node->state, id, *key);  // the pairing's key is the one on record
    else
      km::mesh_update_trust(*node, id, true);
  }
  ctx.peers.changed();
  log_line(fmt::format("paired device {} granted LAN mesh trust", id));
  return {};
}

void record_paired_address(LanCommandContext& ctx, std::string_view id, std::string_view name,
                           const km::SocketAddress& reach) {
  log_line(fmt::format("paired device {} listens on the LAN at {}", id, km::socket_address_text(reach)));
  // The peer book keeps the address for later starts, and the running mesh gets it at once; each
  // is skipped when it is not there.
  if (ctx.peer_book) ctx.peer_book->record_success(id, name, reach, peerbook::AddressSource::kManual);
  if (auto node = running_mesh(ctx)) km::mesh_add_peer_address(node->channel.get(), reach);
}

commands::CmdStatus confirm_readmit(LanCommandContext& ctx, std::string_view mesh_id) {
  // The question is looked up by mesh id, and everything recorded below comes from the request
  // that was waiting, not from the caller.
  auto request = ctx.readmit->confirm(mesh_id);
  if (!request) return commands::command_error_from_message("Nothing is waiting to be re-added.");
  const Status recorded = record_repaired_device_key(ctx, request->mesh_id, request->name, request->device_key);
  if (!recorded.ok())
    return commands::command_error_with_kind("confirm_readmit_cmd", ErrorKind::kStorage, recorded.error().message());
  // The pairing's address waited with the question: without it the re-added device is unreachable
  // until multicast DNS finds it.
  if (request->reach) record_paired_address(ctx, request->mesh_id, request->name, *request->reach);
  return commands::cmd_ok();
}

namespace {

struct PeerTrustArgs {
  std::string device_id;
  std::string name;
  bool trusted = false;
};
// The unnamed pointer only selects the overload by type and is never read. The strings are the
// JSON names the caller must send, which differ from the C++ members.
json::RecordSpec kst_record(const PeerTrustArgs*) {
  using A = PeerTrustArgs;
  return json::record("PeerTrustArgs", json::field("deviceId", &A::device_id), json::field("name", &A::name),
                      json::field("trusted", &A::trusted));
}

struct ManualPeerArgs {
  std::string address;
};
json::RecordSpec kst_record(const ManualPeerArgs*) {
  return json::record("ManualPeerArgs", json::field("address", &ManualPeerArgs::address));
}

struct ReadmitArgs {
  std::string mesh_id;
};
json::RecordSpec kst_record(const ReadmitArgs*) {
  return json::record("ReadmitArgs", json::field("meshId", &ReadmitArgs::mesh_id));
}

}  // namespace

std::vector<commands::CommandEntry> lan_command_entries(LanCommandContext& ctx) {
  using commands::CmdResult;
  using commands::CmdStatus;
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  // The handlers keep this pointer, so the context must outlive the returned entries and stay at
  // the same address.
  LanCommandContext* c = &ctx;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "get_peers", kSync,
      [c](const CommandNoArgs&) -> CmdResult<std::vector<commands::PeerView>> { return get_peers(*c); }));
  t.push_back(command_entry<CommandNoArgs>("mesh_sync_now", kSync,
                                           [c](const CommandNoArgs&) -> CmdStatus { return mesh_sync_now(*c); }));
  t.push_back(command_entry<PeerTrustArgs>("set_peer_trust", kSync, [c](const PeerTrustArgs& a) -> CmdStatus {
    return set_peer_trust(*c, a.device_id, a.name, a.trusted);
  }));
  t.push_back(command_entry<ManualPeerArgs>(
      "add_manual_peer", kSync, [c](const ManualPeerArgs& a) -> CmdStatus { return add_manual_peer(*c, a.address); }));
  t.push_back(command_entry<ReadmitArgs>(
      "confirm_readmit_cmd", kSync, [c](const ReadmitArgs& a) -> CmdStatus { return confirm_readmit(*c, a.mesh_id); }));
  return t;
}

}  // namespace kst::desktop::lan
