#include "desktop/diagnostics/report_scrub.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::diagnostics {
namespace {

TEST(ReportScrub, HidesTheProfileFolderAndPrivateNames) {
  settings::AppConfig cfg;
  cfg.device_name = "Annas Laptop";
  cfg.trusted_devices = {{"id1", "Office PC", std::nullopt}, {"id2", "Annas Laptop", std::nullopt}, {"id3", "X", {}}};
  const std::filesystem::path home = "/home/anna";
  const auto terms = report_scrub_terms_collect(cfg, home, std::string("anna"));
  EXPECT_EQ(terms, (std::vector<std::string>{"/home/anna", "Annas Laptop", "Office PC", "anna"}));
  EXPECT_EQ(report_scrub_text("open /home/anna/x.txt on Annas Laptop for anna via Office PC", terms, home),
            "open ~/x.txt on <redacted> for <redacted> via <redacted>");
}

}  // namespace
}  // namespace kst::desktop::diagnostics
