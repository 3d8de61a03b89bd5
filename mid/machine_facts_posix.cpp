#include "mid/machine_id.h"

// The machine facts are Windows notions; the native build has neither, so
// its id is the one for two missing facts (fifty zeros).
namespace mid {

std::wstring ReadComputerSid() { return std::wstring(); }

bool ReadSystemVolumeSerial(uint32_t* /*serial*/) { return false; }

}  // namespace mid
