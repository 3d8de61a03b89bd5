// The contract's optional parts: the per-run wait, the "later" reply, the
// progress message's parameters and the health report.
#include "qbupdate/updater_contract.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(AppExitWait, TakenWithinItsBounds) {
  const struct {
    std::uint32_t asked, taken;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {180, 180}, {3600, 3600}, {3601, 3600}, {0xFFFFFFFFu, 3600}};
  for (const auto& c : cases) EXPECT_EQ(qbupdate::BoundAppExitWaitSeconds(c.asked), c.taken) << c.asked;
}

TEST(BuildUpdaterArguments, OptionalPartsOnlyWhenAsked) {
  qbupdate::UpdaterOptions options;
  options.app_dir = L"D:\\Q";
  options.app_pid = 12;
  options.main_window = 34;
  // An application of the first contract gets exactly the line it got.
  EXPECT_EQ(qbupdate::BuildUpdaterArguments(options),
            L" --app-dir=\"D:\\Q\" --app-ppid=12 --app-wnd=34 --log-level=1");
  options.app_exit_wait_seconds = 600;
  options.reports_health = true;
  EXPECT_EQ(qbupdate::BuildUpdaterArguments(options),
            L" --app-dir=\"D:\\Q\" --app-ppid=12 --app-wnd=34 --log-level=1 --app-exit-wait=600"
            L" --app-reports-health");
}

TEST(UpdateReply, OnlyTheAgreedValueIsLater) {
  EXPECT_TRUE(qbupdate::IsLaterReply(0x4C415452u));
  for (std::uint64_t other : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x5254414Cu},
                              std::uint64_t{0x14C415452u}, std::uint64_t{0xFFFFFFFFFFFFFFFFu}})
    EXPECT_FALSE(qbupdate::IsLaterReply(other)) << other;
}

TEST(DownloadProgress, Parameters) {
  const struct {
    std::int64_t received, size;
    std::uint32_t percent, bytes;
  } cases[] = {
      {0, 1000, 0, 0},
      {9, 1000, 0, 9},
      {10, 1000, 1, 10},
      {999, 1000, 99, 999},
      {1000, 1000, 100, 1000},
      {1500, 1000, 100, 1000},  // never past the whole
      {-5, 1000, 0, 0},
      {700, 0, qbupdate::kProgressPercentUnknown, 700},
      {700, -1, qbupdate::kProgressPercentUnknown, 700},
      {std::int64_t{5} << 30, std::int64_t{10} << 30, 50, qbupdate::kProgressBytesCap},
  };
  for (const auto& c : cases) {
    const qbupdate::ProgressParameters p = qbupdate::DownloadProgressParameters(c.received, c.size);
    EXPECT_EQ(p.percent, c.percent) << c.received << "/" << c.size;
    EXPECT_EQ(p.bytes, c.bytes) << c.received << "/" << c.size;
  }
}

TEST(HealthReport, RoundTripsAndRefusesAnythingElse) {
  std::string version;
  ASSERT_TRUE(qbupdate::ParseHealthReport(qbupdate::FormatHealthReport("1.2.0.0"), &version));
  EXPECT_EQ(version, "1.2.0.0");
  const std::string whole = qbupdate::FormatHealthReport("1.2.0.0");
  for (size_t length = 0; length < whole.size(); ++length)
    EXPECT_FALSE(qbupdate::ParseHealthReport(whole.substr(0, length), &version)) << length;
  for (const std::string& text :
       {std::string("[health]\r\nversion=\r\n"), std::string("[health]\r\nversion=1.2;x\r\n"),
        std::string("[health]\nversion=1.2.0.0\n"), whole + "version=9.9.9.9\r\n",
        std::string("[health]\r\nversion=") + std::string(300, '1') + "\r\n"})
    EXPECT_FALSE(qbupdate::ParseHealthReport(text, &version)) << text;
}

// The bytes of a version resource: a header, then the fixed part with its
// signature on a 32-bit boundary.
std::vector<unsigned char> VersionBlock(std::uint32_t ms, std::uint32_t ls, std::size_t pad) {
  std::vector<unsigned char> block(pad, 0x41);
  auto put = [&](std::uint32_t word) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<unsigned char>(word >> (8 * i)));
  };
  put(0xFEEF04BDu);
  put(0x00010000u);
  put(ms);
  put(ls);
  return block;
}

TEST(FixedFileVersionText, FromTheResourceBytes) {
  const std::vector<unsigned char> block = VersionBlock(0x00010002u, 0x00030004u, 40);
  EXPECT_EQ(qbupdate::FixedFileVersionText(block.data(), block.size()), "1.2.3.4");
  const std::vector<unsigned char> large = VersionBlock(0xFFFF0000u, 0x0000FFFFu, 0);
  EXPECT_EQ(qbupdate::FixedFileVersionText(large.data(), large.size()), "65535.0.0.65535");
  // Cut inside the fixed part, or no signature on a boundary: none.
  EXPECT_EQ(qbupdate::FixedFileVersionText(block.data(), block.size() - 1), "");
  const std::vector<unsigned char> unaligned = VersionBlock(0x00010002u, 0x00030004u, 2);
  EXPECT_EQ(qbupdate::FixedFileVersionText(unaligned.data(), unaligned.size()), "");
}

}  // namespace
