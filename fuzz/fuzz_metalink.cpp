// The check that a Metalink document carries no markup declaration before
// it reaches the XML DOM, and the FTP reply readers, on arbitrary bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "download/ftp_reply.h"
#include "download/metalink_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  metalink::DocumentCheck verdict = metalink::CheckDocument(data, size);
  // A "<!" that is not a comment or CDATA opener can never be let through
  // in a byte document.
  if (verdict == metalink::DocumentCheck::Ok) {
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = text.find("<!");
    if (at != std::string::npos && text.find('\0') == std::string::npos &&
        text.compare(at, 4, "<!--") != 0 && text.compare(at, 9, "<![CDATA[") != 0 &&
        text.rfind("<?", at) == std::string::npos && text.rfind("<!--", at) == std::string::npos &&
        text.rfind("<![CDATA[", at) == std::string::npos)
      __builtin_trap();
  }
  std::wstring reply;
  for (size_t i = 0; i < size; ++i) reply.push_back(static_cast<wchar_t>(data[i]));
  int64_t value = 0;
  ftp::ParseSizeReply(reply.c_str(), &value);
  ftp::DecideRest(size % 2 == 0, reply.c_str());
  return 0;
}
