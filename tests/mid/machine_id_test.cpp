#include <gtest/gtest.h>

#include <string>

#include "mid/machine_id.h"

namespace {

TEST(Crc8, CheckValueOfTheParameterSet) {
  const std::string digits = "123456789";
  EXPECT_EQ(mid::Crc8(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0xA1);
}

TEST(ComputeMachineId, WorkedValues) {
  struct Case {
    std::wstring sid;
    uint32_t serial;
    std::string id;
  } cases[] = {
      {L"", 0, std::string(50, '0')},
      {L"", 2, "0000000000000000000000000000000000000000000000025B"},
      {L"S-1-5-21-1-2-3", 2, "727AF0512AB5454598F916760C7B349BDAB307FD00000002ED"},
      {L"S-1-5-21-1-2-3", 0xFEDCBA98, "727AF0512AB5454598F916760C7B349BDAB307FDFEDCBA98FD"},
  };
  for (const Case& c : cases) {
    std::string out = "previous content";
    ASSERT_TRUE(mid::ComputeMachineId(c.sid, c.serial, &out));
    EXPECT_EQ(out, c.id);
  }
  EXPECT_FALSE(mid::ComputeMachineId(L"S-1-5", 1, nullptr));
}

TEST(ComputeMachineId, AlwaysFiftyUpperCaseDigits) {
  for (const wchar_t* sid : {L"S-1-5-21-0-0-0", L"S-1-5-21-3623811015-3361044348-30300820", L"x"}) {
    for (uint32_t serial : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
      std::string out;
      ASSERT_TRUE(mid::ComputeMachineId(sid, serial, &out));
      ASSERT_EQ(out.size(), mid::kMachineIdLength);
      for (char c : out) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << out;
    }
  }
}

TEST(GetMachineId, ComputedOnceFromThisMachinesFacts) {
  EXPECT_FALSE(mid::GetMachineId(nullptr));
  std::string first, second = "junk";
  ASSERT_TRUE(mid::GetMachineId(&first));
  ASSERT_TRUE(mid::GetMachineId(&second));
  EXPECT_EQ(first, second);
  std::wstring sid = mid::ReadComputerSid();
  uint32_t serial = 0;
  bool have_serial = mid::ReadSystemVolumeSerial(&serial);
  std::string expected;
  mid::ComputeMachineId(sid, have_serial ? serial : 0, &expected);
  EXPECT_EQ(first, expected);
  std::string sid_text(sid.begin(), sid.end());
  printf("machine facts: sid '%s', serial %s %08X, id %s\n", sid_text.c_str(),
         have_serial ? "read" : "not read", static_cast<unsigned>(serial), first.c_str());
#ifdef _WIN32
  // Windows always has both facts for the local machine.
  EXPECT_EQ(sid.compare(0, 4, L"S-1-"), 0);
  EXPECT_TRUE(have_serial);
#endif
}

}  // namespace
