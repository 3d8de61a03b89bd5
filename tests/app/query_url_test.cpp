/*
 * Checks that EncodeQueryValue leaves plain values alone and percent-encodes the rest.
 */
#include "app/query_url.h"

#include <gtest/gtest.h>

TEST(QueryUrl, OrdinaryValuesPassUnchanged) {
  for (const wchar_t* v : {L"1.2.3.4", L"home", L"0123456789ABCDEF", L"unknown", L"a-b_c.d~"})
    EXPECT_EQ(EncodeQueryValue(v), v);
}

// Characters beyond ASCII are encoded byte by byte from their UTF-8 form: é is C3 A9, giving
// "%C3%A9".
TEST(QueryUrl, CharactersThatChangeTheQueryAreEncoded) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"a&b=c", L"a%26b%3Dc"},
      {L"x#y", L"x%23y"},
      {L"50%+1", L"50%25%2B1"},
      {L"two words", L"two%20words"},
      {L"tab\there", L"tab%09here"},
      {L"\u00e9", L"%C3%A9"},
      {L"\u20ac", L"%E2%82%AC"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeQueryValue(c.in), c.out);
}
