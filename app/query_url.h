// The update query: "http://HOST/update.php?a=r&m=..&v=..&s=..&instapp=..&nocache=..".
#pragma once

#include <string>

// Percent-encodes what would change the meaning of a query value: '&', '=',
// '#', '%', '+', space, and everything outside printable ASCII (as the bytes
// of its UTF-8 form). Versions, the hex machine id and plain channel names
// pass through unchanged.
std::wstring EncodeQueryValue(const std::wstring& value);
