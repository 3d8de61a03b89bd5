// The FTP side of the engine that needs no network: how the replies that
// WinINet hands back are read (restart accepted, data port accepted, data
// connection refused, file size), the restart command a connection sends,
// and which remote paths may be sent at all.
#pragma once

#include <stdint.h>

#include <string>

namespace ftp {

// Some line of text begins with code (three digits) followed by a space, a
// hyphen or the end of the line. Replies are matched on their code, not on
// digits anywhere in the text: "150 ... (3500 bytes)" is no restart reply.
bool HasReplyCode(const wchar_t* text, const wchar_t* code);

// The server accepted the active-mode data port: a line beginning with
// "200 PORT", ignoring case.
bool AcceptsDataPort(const wchar_t* text);

// The server refused the data connection: the text contains "425".
bool RefusedDataConnection(const wchar_t* text);

// What the status callback does with a reply received during an open.
// opening: the connection is opening the remote file (the first open or a
// block's), so a "350" is the answer to its own restart command.
enum class RestAction {
  None,
  RangesSupported,  // the restart offset was accepted ("350")
  SendRest,         // the data port was accepted: inject the restart command now
};
RestAction DecideRest(bool opening, const wchar_t* text);

// "REST n" with the block's first offset (all 64 bits), or "REST 0" for a
// connection without a block.
std::wstring RestCommand(bool hasBlock, int64_t blockStart);

// The size from a "213 n" reply (a line beginning "213 " and at least one
// digit); false otherwise or when the number does not fit.
bool ParseSizeReply(const wchar_t* text, int64_t* size);

// A decoded remote path is sent inside an FTP command line: a CR, an LF or
// a NUL in it would end the command and start another one.
bool IsSafePath(const wchar_t* path);

// "SIZE path" for the size stand-in.
std::wstring SizeCommand(const wchar_t* path);

}  // namespace ftp
