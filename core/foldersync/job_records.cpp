#include "core/foldersync/job_records.hpp"

#include "core/json/record.hpp"

namespace kst::foldersync {

std::optional<std::uint64_t> job_trigger_period_s(const JobSpec& spec) {
  struct Period {
    std::string_view trigger;
    std::uint64_t seconds;
  };
  static constexpr Period kPeriods[] = {{"every_5_minutes", 300},
                                        {"every_15_minutes", 900},
                                        {"every_30_minutes", 1800},
                                        {"hourly", 3600},
                                        {"daily", 86400}};
  for (const Period& p : kPeriods)
    if (spec.trigger == p.trigger) return p.seconds;
  if (spec.trigger == "custom_minutes") {
    const std::uint64_t minutes = spec.custom_minutes == 0 ? 1 : spec.custom_minutes;
    constexpr std::uint64_t kMaxMinutes = UINT64_MAX / 60;  // a huge period saturates instead of wrapping
    return minutes > kMaxMinutes ? UINT64_MAX : minutes * 60;
  }
  return std::nullopt;
}

Result<JobSpec> job_spec_deserialize(std::string_view text) { return json::record_decode<JobSpec>(text); }

Result<std::string> job_spec_serialize(const JobSpec& spec) { return json::record_encode_checked(spec); }

}  // namespace kst::foldersync
