// What the updater remembers of the signed answers it accepted, per channel:
// the newest "issued" time, that answer's expiry and version. It refuses an
// answer issued before the newest it accepted (a replay of an old signed
// release) and says so when no fresh answer came for longer than the last
// one was valid (a freeze: someone answering "nothing new" for ever).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace release {

struct ChannelRecord {
  std::string channel;
  int64_t issued = 0;   // Unix seconds
  int64_t expires = 0;  // Unix seconds; 0: none was signed
  std::string version;
};

// Without a signed expiry an answer counts as fresh for this long.
constexpr int64_t kDefaultFreshSeconds = 30 * 86400;

// One line per channel after a head line; strict on reading.
std::string FormatReleaseState(const std::vector<ChannelRecord>& records);
bool ParseReleaseState(const std::string& text, std::vector<ChannelRecord>* records);

// The record of |channel| in |records|, or null.
const ChannelRecord* FindChannel(const std::vector<ChannelRecord>& records,
                                 const std::string& channel);
// Keeps |record| when it is newer than what |records| has for its channel.
void KeepNewest(std::vector<ChannelRecord>* records, const ChannelRecord& record);

// An answer issued before the newest accepted one.
bool IsReplay(const ChannelRecord* known, int64_t issued);
// The newest accepted answer is no longer valid at |now|.
bool IsStale(const ChannelRecord& known, int64_t now);

// Where the records live. An install that needs an administrator keeps
// them in APPDIR\.update, which only administrators may write. A per-user
// install, and a process without elevation (which may not read that
// folder), keeps them in the user's own registry: the value named by the
// install folder's identity (volume and file id) under kUserStateKey of
// HKEY_CURRENT_USER. So no other user who may change a shared folder can
// reset or forge them, and no other spelling of the folder starts afresh.
// Empty records when there are none yet or they cannot be read.
constexpr wchar_t kUserStateKey[] = L"Software\\qbupdate\\ReleaseState";
std::vector<ChannelRecord> LoadReleaseState(const std::wstring& app_dir);
bool StoreReleaseState(const std::wstring& app_dir, const std::vector<ChannelRecord>& records);

// Each place by itself, for support tools. The user's place is the value
// UserStateValueName(app_dir) names (empty: the folder cannot be opened).
enum class StatePlace { kUsersOwn, kUpdateFolder };
StatePlace ReleaseStatePlace();
std::wstring UserStateValueName(const std::wstring& app_dir);
std::vector<ChannelRecord> LoadReleaseStateFrom(StatePlace place, const std::wstring& app_dir);
// The uninstaller's part: the user's value for the folder goes (the update
// folder goes with APPDIR\.update). True when it is gone or never was.
bool ForgetUserReleaseState(const std::wstring& app_dir);

}  // namespace release
