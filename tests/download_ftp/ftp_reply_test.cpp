// Reading FTP replies as the engine's status callback and size stand-in see
// them, the restart command, and the remote paths that may be sent.
#include "download/ftp_reply.h"

#include <gtest/gtest.h>

namespace {

using ftp::RestAction;

// The code counts only at the start of a line, so "200 PORT" inside a 150 reply's file name gives
// None. In these rows |opening| matters for 350 alone: the same reply gives RangesSupported when
// it is true and None when it is false, while a port reply gives SendRest either way. A 200 must
// also name the port, in upper or lower case, so "200 Switching to Binary mode." gives None.
TEST(FtpReply, RestDecision) {
  struct Case {
    const char* what;
    bool opening;
    const wchar_t* text;
    RestAction expected;
  } cases[] = {
      {"restart accepted on the first open", true, L"350 Restart position accepted (0).\r\n", RestAction::RangesSupported},
      {"pyftpdlib's restart reply", true, L"350 Restarting at position 0.", RestAction::RangesSupported},
      {"restart accepted on a block open", true, L"350 Restart position accepted (1048576).",
       RestAction::RangesSupported},
      {"restart reply while not opening", false, L"350 Restart position accepted (0).", RestAction::None},
      {"vsftpd accepts the port", true, L"200 PORT command successful. Consider using PASV.\r\n", RestAction::SendRest},
      {"port reply on a block open", true, L"200 PORT command successful.", RestAction::SendRest},
      {"port reply in lower case", false, L"200 port command okay", RestAction::SendRest},
      {"size in a transfer reply is no restart reply", true,
       L"150 Opening BINARY mode data connection for big.bin (3500000 bytes).", RestAction::None},
      {"port named later in another reply", true, L"150 Opening data connection for 200 PORT.bin",
       RestAction::None},
      {"pyftpdlib's default port reply", true, L"200 Active data connection established.", RestAction::None},
      {"type reply", true, L"200 Switching to Binary mode.", RestAction::None},
      {"passive reply", true, L"227 Entering Passive Mode (127,0,0,1,4,1).", RestAction::None},
      {"empty", true, L"", RestAction::None},
      {"none", true, nullptr, RestAction::None},
      {"restart reply on a later line", true, L"200 Switching to Binary mode.\r\n350 Restart position accepted (0).",
       RestAction::RangesSupported},
      {"multi-line restart reply", true, L"350-Restart\r\n350 accepted", RestAction::RangesSupported},
  };
  for (auto& c : cases) EXPECT_EQ(ftp::DecideRest(c.opening, c.text), c.expected) << c.what;
}

TEST(FtpReply, ReplyCodeMatchesWholeCodesAtLineStarts) {
  EXPECT_TRUE(ftp::HasReplyCode(L"350", L"350"));
  // "3500" begins with 350 but is another number, so a digit after the code rules the match out.
  EXPECT_FALSE(ftp::HasReplyCode(L"3500 bytes", L"350"));
  EXPECT_FALSE(ftp::HasReplyCode(L" 350 x", L"350"));
  // A bare line feed starts a new line too, and the empty line in between does not stop the
  // search.
  EXPECT_TRUE(ftp::HasReplyCode(L"226 Done\n\n350 x", L"350"));
}

TEST(FtpReply, RefusedDataConnection) {
  EXPECT_TRUE(ftp::RefusedDataConnection(L"425 Failed to establish connection.\r\n"));
  // The first line reports success, so the 425 has to be found on the second. A 550 is about the
  // file and does not count.
  EXPECT_TRUE(ftp::RefusedDataConnection(L"200 PORT command successful.\r\n425 Can't open data connection."));
  EXPECT_FALSE(ftp::RefusedDataConnection(L"550 Failed to open file."));
  EXPECT_FALSE(ftp::RefusedDataConnection(nullptr));
}

TEST(FtpReply, RestCommandCarriesTheWholeOffset) {
  // A false first argument discards the offset, so 123 becomes 0.
  EXPECT_EQ(ftp::RestCommand(false, 123), L"REST 0");
  EXPECT_EQ(ftp::RestCommand(true, 0), L"REST 0");
  EXPECT_EQ(ftp::RestCommand(true, 1048576), L"REST 1048576");
  // 5368709120 is 5 * 2^30; cut to 32 bits it would come out as 1073741824.
  EXPECT_EQ(ftp::RestCommand(true, 5368709120LL), L"REST 5368709120");
}

TEST(FtpReply, SizeReply) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int64_t size;
  } cases[] = {
      {L"213 3145728", true, 3145728},
      {L"213 3145728\r\n", true, 3145728},
      {L"213 0\r\n", true, 0},
      {L"213 5368709120", true, 5368709120LL},
      {L"200 Switching to Binary mode.\r\n213 42\r\n", true, 42},
      {L"550 Could not get file size.", false, 0},
      {L"213-status", false, 0},
      {L"213 ", false, 0},
      {L"213 x1", false, 0},
      {L"2130 5", false, 0},
      {L"213 99999999999999999999", false, 0},
      {L"", false, 0},
      {nullptr, false, 0},
  };
  for (auto& c : cases) {
    // No row expects -7, so finding it afterwards proves that a refused reply leaves the output
    // alone. The twenty-digit row is refused because int64_t ends at 9223372036854775807.
    int64_t size = -7;
    EXPECT_EQ(ftp::ParseSizeReply(c.text, &size), c.ok) << (c.text ? c.text : L"(none)");
    EXPECT_EQ(size, c.ok ? c.size : -7);
  }
}

TEST(FtpReply, PathsWithLineBreaksAreNotSent) {
  EXPECT_TRUE(ftp::IsSafePath(L"/pub/a b/c%.bin"));
  // A line break ends an FTP command, so within a SIZE command this path would send "DELE b" as a
  // second one. CR and LF are each refused alone as well.
  EXPECT_FALSE(ftp::IsSafePath(L"/a\r\nDELE b"));
  EXPECT_FALSE(ftp::IsSafePath(L"/a\nb"));
  EXPECT_FALSE(ftp::IsSafePath(L"/a\rb"));
  EXPECT_FALSE(ftp::IsSafePath(nullptr));
  EXPECT_EQ(ftp::SizeCommand(L"/pub/a b.bin"), L"SIZE /pub/a b.bin");
}

}  // namespace
