/*
 * Tests the machine id from its parts upwards: first the checksum, then the id computed from a
 * given SID and serial number, and last the id of the machine running the test. The computation
 * takes its facts as arguments, so fixed values can be checked on any platform. The last test
 * depends on the host and therefore expects different values on Windows and elsewhere.
 */
#include <gtest/gtest.h>

#include <string>

#include "mid/machine_id.h"

namespace {

TEST(Crc8, CheckValueOfTheParameterSet) {
  const std::string digits = "123456789";
  EXPECT_EQ(mid::Crc8(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0xA1);
}

TEST(ComputeMachineId, WorkedValues) {
  // An id is 40 digits from the SID, 8 for the serial and 2 at the end. The last two rows share
  // the first 40 digits; serial 2 appears as 00000002 and the ending changes from FD to ED with
  // it.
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
    // The old content must be replaced, not appended to.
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
#ifdef _WIN32
  // The facts of every Wine prefix: the computer account's SID and the
  // serial number of C:, and the id worked out from them by hand.
  EXPECT_EQ(mid::ReadComputerSid(), L"S-1-5-21-0-0-0");
  uint32_t serial = 0;
  EXPECT_TRUE(mid::ReadSystemVolumeSerial(&serial));
  EXPECT_EQ(serial, 0x43000000u);
  EXPECT_EQ(first, "6999365F9D608F8475CED67A9D4754529249200F43000000E5");
#else
  // The native build has neither fact.
  EXPECT_EQ(first, std::string(50, '0'));
#endif
}

}  // namespace
