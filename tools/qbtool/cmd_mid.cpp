// qbtool mid [--sid TEXT --serial HEX]: the machine id the updater sends.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "mid/machine_id.h"
#include "platform/codepage.h"
#include "tools/qbtool/command.h"

namespace {

// Prints a machine id, computed from this machine when there are no arguments, or from a SID text
// and a serial number when both are given.
int RunMid(const qbtool::Args& args);

const qbtool::Command kMid = {"mid", "[--sid TEXT --serial HEX]",
                              "print this machine's id (Windows build), or the id for the given facts", &RunMid};
QBTOOL_COMMAND(kMid);

// Reads up to 8 hexadecimal digits after an optional 0x; 8 digits of 4 bits fill the uint32_t
// exactly, so the shift loses nothing. For "0x1A" the prefix goes, then value becomes 1 and 1 << 4
// | 10 = 26. A bare "0x" keeps its prefix and fails at the x.
bool ParseSerial(std::string text, uint32_t* serial) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *serial = value;
  return true;
}

int RunMid(const qbtool::Args& args) {
  std::string id;
  if (args.empty()) {
#ifdef _WIN32
    if (!mid::GetMachineId(&id)) return qbtool::Fail("cannot compute the machine id");
    printf("%s\n", id.c_str());
    return qbtool::kExitOk;
#else
    // The facts it is made of (the computer account's SID, the system
    // volume's serial number) exist only on Windows.
    return qbtool::Fail(
        "this machine's id needs Windows: use the Windows build (qbtool.exe), or give the facts "
        "with --sid and --serial");
#endif
  }
  std::string sid, serial_text;
  bool have_sid = false, have_serial = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--sid" && i + 1 < args.size() && !have_sid) {
      sid = args[++i];
      have_sid = true;
    } else if (args[i] == "--serial" && i + 1 < args.size() && !have_serial) {
      serial_text = args[++i];
      have_serial = true;
    } else {
      return qbtool::Usage(kMid);
    }
  }
  if (!have_sid || !have_serial) return qbtool::Usage(kMid);
  uint32_t serial = 0;
  if (!ParseSerial(serial_text, &serial))
    return qbtool::Fail("--serial wants 1 to 8 hexadecimal digits, not '" + serial_text + "'");
  if (!mid::ComputeMachineId(platform::Utf8ToWide(sid), serial, &id))
    return qbtool::Fail("cannot compute the machine id");
  printf("%s\n", id.c_str());
  return qbtool::kExitOk;
}

}  // namespace
