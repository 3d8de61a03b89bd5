// The machine id sent to the update server: a fixed-length text derived
// from the computer account's SID and the system volume's serial number,
// so that neither the computer's name nor an account id goes out in the
// clear.
#pragma once

#include <cstdint>
#include <string>

namespace mid {

constexpr size_t kMachineIdRecordLength = 25;
constexpr size_t kMachineIdLength = 2 * kMachineIdRecordLength;  // hex digits

// This machine's id (50 upper-case hex digits), computed on the first call
// and served from a process-wide cache afterwards. False only when |out| is
// null.
bool GetMachineId(std::string* out);

// The id for the given facts: SHA-1 of the SID text (UTF-16LE), the serial
// number most significant byte first, and a CRC-8 check byte.
bool ComputeMachineId(const std::wstring& sid_text, uint32_t volume_serial, std::string* out);

// The SID text (S-1-...) of the computer's own account; empty when any step
// fails.
std::wstring ReadComputerSid();

// The serial number of the volume that holds the system directory.
bool ReadSystemVolumeSerial(uint32_t* serial);

// CRC-8/I-432-1: polynomial 0x07, initial 0, no reflection, final XOR 0x55.
uint8_t Crc8(const unsigned char* data, size_t length);

}  // namespace mid
