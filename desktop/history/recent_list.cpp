#include "desktop/history/recent_list.hpp"

#include <cstring>
#include <functional>
#include <vector>

namespace kst::desktop::history {

std::size_t RecentList::ContentHash::operator()(const ContentKey& k) const {
  // The digest is already uniform: its first word is as good a hash as any.
  std::size_t h = 0;
  std::memcpy(&h, k.content.data(), sizeof h);
  return h ^ std::hash<std::string_view>{}(k.mime);
}

std::size_t RecentList::TextHash::operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }

RecentList::RecentList(std::initializer_list<HistoryEntry> entries) {
  for (const auto& e : entries) push_back(e);
}

void RecentList::index(Node node, std::int64_t place) {
  const Ref ref{node, place};
  by_content_.emplace(ContentKey{node->mime, node->content}, ref);
  if (!node->name.empty()) by_name_.emplace(std::string_view(node->name), ref);
  by_id_.emplace(node->id, ref);
  if (!node->pinned) ++unpinned_;
  ++revision_;
}

namespace {

std::uint64_t recent_text_cost(const HistoryEntry& e) {
  return e.search_text ? e.search_text.lowered->size() + kRecentTextOverhead : 0;
}

}  // namespace

void RecentList::take_text(HistoryEntry& e) {
  // The search opens only named clips; an unnamed entry is matched by its preview.
  if (e.search_text && (e.name.empty() || e.search_text.lowered->size() > kRecentTextMax)) e.search_text = {};
  text_bytes_ += recent_text_cost(e);
}

void RecentList::fit_texts() {
  while (text_bytes_ > recent_text_budget(entries_.size())) {
    // Some entry before `no_text_from_` keeps a text, as the count is not 0.
    Node at = no_text_from_.value_or(entries_.end());
    do --at;
    while (!at->search_text);
    text_bytes_ -= recent_text_cost(*at);
    at->search_text = {};
    no_text_from_ = at;
  }
}

void RecentList::drop_texts() {
  for (auto& e : entries_) e.search_text = {};
  text_bytes_ = 0;
  no_text_from_ = entries_.empty() ? std::nullopt : std::optional<Node>(entries_.begin());
}

void RecentList::push_front(HistoryEntry e) {
  take_text(e);
  entries_.push_front(std::move(e));
  index(entries_.begin(), --front_place_);
  fit_texts();
}

void RecentList::push_back(HistoryEntry e) {
  take_text(e);
  if (e.search_text) no_text_from_.reset();
  entries_.push_back(std::move(e));
  index(std::prev(entries_.end()), ++back_place_);
  fit_texts();
}

void RecentList::reserve(std::size_t more) {
  by_content_.reserve(by_content_.size() + more);
  by_name_.reserve(by_name_.size() + more);
  by_id_.reserve(by_id_.size() + more);
}

void RecentList::clear() {
  entries_.clear();
  by_content_.clear();
  by_name_.clear();
  by_id_.clear();
  unpinned_ = 0;
  text_bytes_ = 0;
  no_text_from_.reset();
  ++revision_;
}

namespace {

template <class Map, class Key, class NodeT>
void recent_unindex(Map& map, const Key& key, NodeT node) {
  auto [from, to] = map.equal_range(key);
  for (auto it = from; it != to; ++it)
    if (it->second.node == node) {
      map.erase(it);
      return;
    }
}

}  // namespace

RecentList::Node RecentList::erase_node(Node node) {
  recent_unindex(by_content_, ContentKey{node->mime, node->content}, node);
  if (!node->name.empty()) recent_unindex(by_name_, node->name, node);
  recent_unindex(by_id_, node->id, node);
  if (!node->pinned) --unpinned_;
  text_bytes_ -= recent_text_cost(*node);
  ++revision_;
  const bool from_here = no_text_from_ == node;
  const Node next = entries_.erase(node);
  if (from_here) {
    if (next == entries_.end())
      no_text_from_.reset();
    else
      no_text_from_ = next;
  }
  return next;
}

template <class Map, class Key>
const RecentList::Ref* RecentList::newest_of(const Map& map, const Key& key) {
  auto [from, to] = map.equal_range(key);
  const Ref* best = nullptr;
  for (auto it = from; it != to; ++it)
    if (!best || it->second.place < best->place) best = &it->second;
  return best;
}

const HistoryEntry* RecentList::find_id(std::uint64_t id) const {
  const Ref* ref = newest_of(by_id_, id);
  return ref ? &*ref->node : nullptr;
}

const HistoryEntry* RecentList::find_name(std::string_view name) const {
  const Ref* ref = name.empty() ? nullptr : newest_of(by_name_, name);
  return ref ? &*ref->node : nullptr;
}

const HistoryEntry* RecentList::find_content(std::string_view mime, const crypto::Bytes32& content) const {
  const Ref* ref = newest_of(by_content_, ContentKey{mime, content});
  return ref ? &*ref->node : nullptr;
}

std::size_t RecentList::erase_name(std::string_view name) {
  std::size_t gone = 0;
  if (name.empty()) {
    // Unnamed entries are not indexed by name; they are few and seldom removed this way.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->name.empty()) {
        it = erase_node(it);
        ++gone;
      } else {
        ++it;
      }
    }
    return gone;
  }
  return erase_nodes(by_name_, name);
}

std::size_t RecentList::erase_content(std::string_view mime, const crypto::Bytes32& content) {
  return erase_nodes(by_content_, ContentKey{mime, content});
}

template <class Map, class Key>
std::size_t RecentList::erase_nodes(const Map& map, const Key& key) {
  // The nodes are found before any goes: the key may view a field of one of them.
  auto [from, to] = map.equal_range(key);
  if (from == to) return 0;
  std::vector<Node> doomed;
  for (auto it = from; it != to; ++it) doomed.push_back(it->second.node);
  for (Node node : doomed) erase_node(node);
  return doomed.size();
}

std::size_t RecentList::trim_unpinned(std::size_t limit) {
  std::size_t gone = 0;
  for (auto it = entries_.end(); unpinned_ > limit && it != entries_.begin();) {
    --it;
    if (it->pinned) continue;
    it = erase_node(it);
    ++gone;
  }
  return gone;
}

bool RecentList::set_pinned(std::string_view name, bool pinned) {
  const Ref* ref = name.empty() ? nullptr : newest_of(by_name_, name);
  if (!ref) return false;
  HistoryEntry& e = *ref->node;
  if (e.pinned != pinned) pinned ? --unpinned_ : ++unpinned_;
  e.pinned = pinned;
  ++revision_;
  return true;
}

std::optional<std::string> RecentList::set_saved_path(std::uint64_t id, std::string path) {
  const Ref* ref = newest_of(by_id_, id);
  if (!ref) return std::nullopt;
  HistoryEntry& e = *ref->node;
  e.saved = true;
  e.saved_path = std::move(path);
  ++revision_;
  return e.name;
}

}  // namespace kst::desktop::history
