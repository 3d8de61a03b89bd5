// The engine's text helpers: cut copies into its fixed buffers, the header
// values it reads, and URLs for the log and for redirects. Pure functions,
// tested and fuzzed without a network.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace download_internal {
// Copies src into dst (capacity characters incl. terminator), cut to fit.
void CopyCut(wchar_t* dst, size_t capacity, const wchar_t* src);
// Appends src to dst (capacity incl. terminator), cut to the room left.
void AppendCut(wchar_t* dst, size_t capacity, const wchar_t* src);
// Steps 1-4 of reading a Content-Disposition file name: moves the value of
// filename= to the start of text; false when there is none.
bool ExtractDispositionValue(wchar_t* text);
// Decimal number after optional white space and sign; stops at the first
// other character; no digits give 0.
int64_t ParseDecimal(const wchar_t* text);
// A Content-Length that is a plain non-negative decimal number.
bool ParseContentLength(const wchar_t* text, int64_t* value);
// "bytes first-last/total" with plain decimal numbers, first <= last < total.
bool ParseContentRange(const wchar_t* text, int64_t* first, int64_t* last, int64_t* total);
// A URL for the log: the password of a user:password@ part and the value of
// each query parameter replaced by "***", the fragment left out (signed
// download URLs carry their tokens in the query).
void RedactUrl(const wchar_t* url, wchar_t* out, size_t capacity);
// The absolute URL that a Location names, read against the URL of the
// request (scheme://host:port/path?query): an absolute one as it is, a
// network-path, absolute-path, query-only or relative one joined with it.
std::wstring ResolveLocation(const wchar_t* scheme, const wchar_t* host, uint16_t port,
                             const wchar_t* path, const wchar_t* location);
}  // namespace download_internal

