#pragma once
// The two conversions every statement on the usage table makes.

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace kst::desktop::usage {

// SQLite keeps 64-bit signed integers; larger counts are stored at the top of that range.
inline sqlite3_int64 usage_sql_count(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
  return static_cast<sqlite3_int64>(v > kMax ? kMax : v);
}

inline void usage_sql_bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

}  // namespace kst::desktop::usage
