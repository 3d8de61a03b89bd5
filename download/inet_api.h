// The one narrow seam between the engine and WinINet: the handful of calls
// the engine makes, with WinINet's own completion contract (a call returns
// success, or fails with ERROR_IO_PENDING and completes later through the
// status callback with INTERNET_STATUS_REQUEST_COMPLETE). RealInet() is
// WinINet itself; tests put a scripted stand-in behind the same interface.
#pragma once

#include <windows.h>
#include <wininet.h>

class InetApi {
 public:
  virtual ~InetApi() = default;

  virtual HINTERNET Open(LPCWSTR agent, DWORD accessType, DWORD flags) = 0;
  virtual HINTERNET Connect(HINTERNET session, LPCWSTR host, INTERNET_PORT port, LPCWSTR user,
                            LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context) = 0;
  // Installs the engine's status callback (engine = true) or the one that
  // ignores everything, before a handle is closed.
  virtual void InstallCallback(HINTERNET handle, bool engine) = 0;
  virtual BOOL Close(HINTERNET handle) = 0;
  // Closes handles in the order given without waiting for the platform to
  // let go of them. Under Wine, closing a request whose body has not been
  // read to its end reads the rest of it first (seconds for a large open
  // range), which would stall every other connection of the job and keep a
  // cut job running past its time limit. Callers install the ignoring
  // callback first, so nothing reaches the engine from a closing handle.
  virtual void CloseDetached(HINTERNET first, HINTERNET second, HINTERNET third) = 0;

  virtual HINTERNET OpenRequest(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                                LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context) = 0;
  virtual BOOL SendRequestEx(HINTERNET request, INTERNET_BUFFERSW* in, DWORD flags,
                             DWORD_PTR context) = 0;
  virtual BOOL EndRequest(HINTERNET request, DWORD flags, DWORD_PTR context) = 0;
  virtual BOOL WriteFile(HINTERNET request, LPCVOID data, DWORD size, LPDWORD written) = 0;
  virtual BOOL ReadFileEx(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD flags,
                          DWORD_PTR context) = 0;
  // The bytes of the answer that have arrived and not been read; pending
  // while none has, completed by the status callback once some have.
  virtual BOOL QueryDataAvailable(HINTERNET request, LPDWORD available, DWORD flags,
                                  DWORD_PTR context) = 0;
  virtual BOOL QueryInfo(HINTERNET request, DWORD level, LPVOID buffer, LPDWORD length) = 0;

  // handle none: the process-wide options.
  virtual BOOL SetOption(HINTERNET handle, DWORD option, LPVOID value, DWORD length) = 0;
  virtual BOOL SetOptionA(HINTERNET handle, DWORD option, LPVOID value, DWORD length) = 0;
  virtual BOOL QueryOption(HINTERNET handle, DWORD option, LPVOID value, LPDWORD length) = 0;

  virtual BOOL GetLastResponseInfo(LPDWORD error, LPWSTR buffer, LPDWORD length) = 0;
  virtual BOOL CrackUrl(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* parts) = 0;

  // FTP
  virtual HINTERNET FtpOpenFile(HINTERNET connect, LPCWSTR path, DWORD access, DWORD flags,
                                DWORD_PTR context) = 0;
  virtual DWORD FtpGetFileSize(HINTERNET file, LPDWORD high) = 0;
  virtual BOOL FtpCommand(HINTERNET connect, BOOL expectResponse, DWORD flags, LPCWSTR command,
                          DWORD_PTR context, HINTERNET* ftpCommand) = 0;
  virtual BOOL ReadFile(HINTERNET file, LPVOID buffer, DWORD size, LPDWORD read) = 0;
};

InetApi& RealInet();
