#pragma once
// A map of text keys that keeps its keys in insertion order, read from and written as a JSON
// object by the record codec (core/json/codec.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::json {

// A map that keeps its keys in insertion order (a repeated key keeps its first place). find and set
// walk the entries, for the small maps built in code; reading one from JSON appends every entry and
// settles repeated keys once at the end (ordered_map_settle), so a read costs n log n, not n².
template <class T>
struct OrderedMap {
  std::vector<std::pair<std::string, T>> entries;

  const T* find(std::string_view key) const {
    for (auto& e : entries)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  T& set(std::string key, T value) {
    for (auto& e : entries)
      if (e.first == key) return e.second = std::move(value);
    return entries.emplace_back(std::move(key), std::move(value)).second;
  }
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries == b.entries; }
};

namespace detail {
// Indices [0, n) of the entries sorted by key, ties in entry order (stable). Non-template.
std::vector<std::size_t> ordered_map_key_order(std::size_t n, void* ctx, std::string_view (*key)(void*, std::size_t));
}  // namespace detail

// Repeated keys of entries appended in document order: each key keeps its first place and its
// last value, as set() would have left them.
template <class T>
void ordered_map_settle(OrderedMap<T>& m) {
  auto& e = m.entries;
  if (e.size() < 2) return;
  const std::vector<std::size_t> order =
      detail::ordered_map_key_order(e.size(), &e, [](void* v, std::size_t i) -> std::string_view {
        return (*static_cast<std::vector<std::pair<std::string, T>>*>(v))[i].first;
      });
  std::vector<bool> drop(e.size(), false);
  bool any = false;
  for (std::size_t a = 0; a < order.size();) {
    std::size_t b = a + 1;
    while (b < order.size() && e[order[b]].first == e[order[a]].first) ++b;
    if (b - a > 1) {
      any = true;
      e[order[a]].second = std::move(e[order[b - 1]].second);
      for (std::size_t k = a + 1; k < b; ++k) drop[order[k]] = true;
    }
    a = b;
  }
  if (!any) return;
  std::size_t w = 0;
  for (std::size_t i = 0; i < e.size(); ++i)
    if (!drop[i]) {
      if (w != i) e[w] = std::move(e[i]);
      ++w;
    }
  e.resize(w);
}

}  // namespace kst::json
