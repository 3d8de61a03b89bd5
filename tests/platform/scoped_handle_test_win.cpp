/*
 * Checks the ownership rules of ScopedHandle, first with a made-up int handle and then with real
 * system handles. The made-up traits append each close to the shared vector closed, so the number
 * and order of closes can be compared exactly; the fixture empties it before each test. The later
 * tests keep the raw value aside, or try to remove a folder, to learn from the system itself
 * whether the handle was closed. The WinINet test collects the status codes reaching its callback
 * in a second shared vector, cleared before each half.
 */
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A kind of handle whose closes are recorded, for the owner's own rules.
std::vector<int> closed;
// Two values mean none, 0 and -1, much as Windows calls fail with either null or
// INVALID_HANDLE_VALUE. None() gives the one an empty owner holds.
struct CountedTraits {
  using Handle = int;
  static Handle None() noexcept { return 0; }
  static bool IsNone(Handle h) noexcept { return h == 0 || h == -1; }
  static void Close(Handle h) noexcept { closed.push_back(h); }
};
using Counted = platform::ScopedHandle<CountedTraits>;

class ScopedHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(ScopedHandleTest, ClosesOnceAtScopeEnd) {
  { Counted h(7); EXPECT_TRUE(h); EXPECT_EQ(h.get(), 7); }
  EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(ScopedHandleTest, EveryNoneValueIsHeldAsNoneAndNeverClosed) {
  for (int none : {0, -1}) {
    Counted h(none);
    EXPECT_FALSE(h);
    // For -1 too: the owner turns each none value into None(), so callers have one value to
    // compare with.
    EXPECT_EQ(h.get(), 0);
    h.reset();
  }
  EXPECT_TRUE(closed.empty());
}

TEST_F(ScopedHandleTest, MoveHandsOwnershipOver) {
  Counted a(3);
  Counted b(std::move(a));
  // The source must end up empty, or both owners would close 3.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), 3);
  Counted c(4);
  c = std::move(b);  // closes 4, takes 3
  EXPECT_EQ(closed, std::vector<int>{4});
  // Moving onto itself must neither close 3 nor lose it.
  c = std::move(c);
  EXPECT_EQ(c.get(), 3);
  // Taking over from an empty owner closes 3, and the emptied temporary adds no close of its own.
  c = Counted();
  EXPECT_EQ(closed, (std::vector<int>{4, 3}));
}

TEST_F(ScopedHandleTest, ReleaseGivesUpWithoutClosing) {
  int raw = 0;
  { Counted h(5); raw = h.release(); EXPECT_FALSE(h); }
  EXPECT_EQ(raw, 5);
  EXPECT_TRUE(closed.empty());
}

TEST_F(ScopedHandleTest, ResetAndReceiveCloseWhatIsHeld) {
  Counted h(1);
  h.reset(2);
  EXPECT_EQ(closed, std::vector<int>{1});
  *h.receive() = 9;
  // receive() closes the 2 before it hands out the address, because a write through that address
  // would otherwise lose it. The 9 written there is then owned.
  EXPECT_EQ(closed, (std::vector<int>{1, 2}));
  EXPECT_EQ(h.get(), 9);
}

// The query fails for a closed handle. Windows may give the same value to a new handle, so ask
// right after the close, before anything else is opened.
bool KernelHandleOpen(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0;
}

TEST(ScopedKernelHandle, ClosesTheKernelObject) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    platform::ScopedKernelHandle event(raw);
    EXPECT_TRUE(KernelHandleOpen(raw));
  }
  EXPECT_FALSE(KernelHandleOpen(raw));
}

TEST(ScopedKernelHandle, TakesBothFailureValuesAsNone) {
  platform::ScopedKernelHandle missing(CreateFileW(L"Z:\\no\\such\\file", GENERIC_READ, 0,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(missing);
  // CreateFileW fails with INVALID_HANDLE_VALUE, yet this owner reports null, its single none
  // value.
  EXPECT_EQ(missing.get(), nullptr);
  platform::ScopedKernelHandle null_event(nullptr);
  EXPECT_FALSE(null_event);
}

TEST(ScopedRegistryKey, ClosesTheKey) {
  platform::ScopedRegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.receive()),
            ERROR_SUCCESS);
  HKEY raw = key.get();
  // With every output left null the query fetches nothing; its result only tells whether the key
  // is still open.
  EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  key.reset();
  EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST(ScopedFindHandle, ClosesTheSearch) {
  // Under Wine an open search holds its folder open, so the folder cannot
  // be removed until the search is closed.
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  // The process id keeps test runs at the same time out of each other's folder.
  std::wstring folder = std::wstring(temp) + L"qbtest-find-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WIN32_FIND_DATAW data;
  // Even an empty folder has the entry ".", so this search succeeds.
  platform::ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
  ASSERT_TRUE(find);
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  find.reset();
  EXPECT_FALSE(find);
  EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
}

TEST(ScopedFindHandle, TakesAFailedSearchAsNone) {
  WIN32_FIND_DATAW data;
  platform::ScopedFindHandle find(FindFirstFileW(L"Z:\\no\\such\\folder\\*", &data));
  EXPECT_FALSE(find);
  // Here none is INVALID_HANDLE_VALUE, as FindFirstFileW reports failure, and not null as with the
  // kernel handles.
  EXPECT_EQ(find.get(), INVALID_HANDLE_VALUE);
}

std::vector<DWORD> statuses;
void CALLBACK RecordStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID, DWORD) {
  statuses.push_back(status);
}

// A connect handle with a context and the recording callback; nothing is
// sent until a request is made, so no server is needed.
HINTERNET ConnectWithCallback(HINTERNET session) {
  // The last argument is the context. It must not be 0, since WinINet makes no callbacks for a
  // handle without one.
  HINTERNET connect = InternetConnectW(session, L"127.0.0.1", 80, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP, 0, 1);
  if (connect) InternetSetStatusCallbackW(connect, RecordStatus);
  return connect;
}

TEST(ScopedInternetHandle, RemovesTheCallbackBeforeClosing) {
  platform::ScopedInternetHandle session(
      InternetOpenW(L"qbtest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  ASSERT_TRUE(session);

  // A plain close tells the callback the handle is closing ...
  statuses.clear();
  HINTERNET raw = ConnectWithCallback(session.get());
  ASSERT_NE(raw, nullptr);
  InternetCloseHandle(raw);
  // Shows that the callback does fire on a plain close; without this the empty list at the end
  // would prove nothing.
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), DWORD{INTERNET_STATUS_HANDLE_CLOSING}),
            statuses.end());

  // ... the owner's close does not reach it.
  statuses.clear();
  {
    platform::ScopedInternetHandle connect(ConnectWithCallback(session.get()));
    ASSERT_TRUE(connect);
  }
  EXPECT_TRUE(statuses.empty());
}

}  // namespace
