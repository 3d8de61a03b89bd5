#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace {

TEST(Base64, DecodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAA=", std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    ASSERT_TRUE(base::Base64Decode(c.text, &out)) << c.text;
    EXPECT_EQ(out, c.bytes) << c.text;
  }
}

TEST(Base64, RefusesAnythingButTheOneCanonicalForm) {
  const char* bad[] = {
      "Zg",        // padding left off
      "Zg=",       // too little padding
      "Zg===",     // too much
      "Z===",      // a lone digit cannot end a group
      "====",      //
      "Zh==",      // bits after the last byte are not zero
      "Zm9=",      //
      "Zm 9v",     // white space
      "Zm9v\n",    //
      "Zm-_",      // the URL alphabet
      "Zg==Zm9v",  // padding in the middle
      "Z=g=",      //
  };
  for (const char* text : bad) {
    std::string out = "unchanged";
    EXPECT_FALSE(base::Base64Decode(text, &out)) << text;
    EXPECT_EQ(out, "unchanged") << text;
  }
}

}  // namespace
