// Move-only owners for Win32 handles: each closes what it holds when it goes
// out of scope, is reset or is assigned another. One template, one small
// traits struct per kind of handle, because each kind has its own "none"
// values and its own close call.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <utility>

namespace platform {

template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() noexcept = default;
  // Takes ownership; any of the kind's "none" values is held as none.
  explicit ScopedHandle(Handle handle) noexcept : handle_(Normal(handle)) {}
  ~ScopedHandle() { reset(); }

  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::None(); }

  // Gives the handle up without closing it.
  Handle release() noexcept { return std::exchange(handle_, Traits::None()); }

  // Closes what is held and takes `handle` instead.
  void reset(Handle handle = Traits::None()) noexcept {
    Handle old = std::exchange(handle_, Normal(handle));
    if (old != Traits::None()) Traits::Close(old);
  }

  // For calls that return a handle through an out-parameter
  // (RegOpenKeyExW(..., key.receive())): closes what is held first.
  Handle* receive() noexcept {
    reset();
    return &handle_;
  }

 private:
  static Handle Normal(Handle handle) noexcept {
    return Traits::IsNone(handle) ? Traits::None() : handle;
  }

  Handle handle_ = Traits::None();
};

// Kernel objects (files, events, processes, threads, tokens, mutexes,
// waitable timers, snapshots): CreateFileW and friends say "none" with
// INVALID_HANDLE_VALUE, CreateEventW and friends with null; both are none here
// and get() then returns null.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle None() noexcept { return nullptr; }
  static bool IsNone(Handle h) noexcept { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::CloseHandle(h); }
};
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;

// FindFirstFileW's search handles.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle None() noexcept { return INVALID_HANDLE_VALUE; }
  static bool IsNone(Handle h) noexcept { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void Close(Handle h) noexcept { ::FindClose(h); }
};
using ScopedFindHandle = ScopedHandle<FindHandleTraits>;

// Opened or created registry keys (never the predefined roots such as
// HKEY_CURRENT_USER, which are not ours to close).
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle None() noexcept { return nullptr; }
  static bool IsNone(Handle h) noexcept { return h == nullptr; }
  static void Close(Handle h) noexcept { ::RegCloseKey(h); }
};
using ScopedRegistryKey = ScopedHandle<RegistryKeyTraits>;

// WinINet handles. The status callback is removed before the close, so no
// notification about a closing handle reaches code whose state may already
// be gone.
struct InternetHandleTraits {
  using Handle = HINTERNET;
  static Handle None() noexcept { return nullptr; }
  static bool IsNone(Handle h) noexcept { return h == nullptr; }
  static void Close(Handle h) noexcept {
    ::InternetSetStatusCallbackW(h, nullptr);
    ::InternetCloseHandle(h);
  }
};
using ScopedInternetHandle = ScopedHandle<InternetHandleTraits>;

}  // namespace platform
