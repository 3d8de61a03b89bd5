/*
 * Checks how ReadManifestText picks the manifest's values out of INI text: which section and which
 * of repeated keys count, what is trimmed, and where long values are cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/release/manifest_text.h"

namespace {

TEST(ManifestText, ReadsSectionMainLikeTheProfileFunctions) {
  // Keys and the section name match in any letter case, and blanks around a value and a pair of
  // quotes are taken off.
  const std::string text =
      "; published by tools/publish\r\n"
      "[other]\r\n"
      "ver=9.9.9.9\r\n"
      "[Main]\r\n"
      "  VER = 1.2.0.0  \r\n"
      "md5=abc\n"
      "url=\"http://h/p.zip\"\r\n"
      "size=10\r\n"
      "size=11\r\n"
      "sha256=\t" + std::string(64, 'b') + "\r\n"
      "not a pair\r\n"
      "sig=MEUCIQ==\r\n"
      "[main]\r\n"
      "expires=5\r\n";
  release::ManifestValues v = release::ReadManifestText(text);
  EXPECT_EQ(v.ver, "1.2.0.0");
  EXPECT_EQ(v.md5, "abc");
  EXPECT_EQ(v.url, "http://h/p.zip");
  EXPECT_EQ(v.size, "10");  // the first of a repeated key
  EXPECT_EQ(v.sha256, std::string(64, 'b'));
  EXPECT_EQ(v.sig, "MEUCIQ==");
  EXPECT_EQ(v.expires, "");  // a second [main] is not read
}

TEST(ManifestText, CutsLikeTheUpdatersBuffers) {
  // Each value but sig is longer than its limit and is cut to it: 30 digits become 19, 6000
  // letters become 4999.
  const std::string text = "[main]\nver=" + std::string(30, '1') + "\nmd5=" +
                           std::string(70, 'a') + "\nurl=" + std::string(6000, 'u') +
                           "\nsig=" + std::string(300, 'Q') + "\n";
  release::ManifestValues v = release::ReadManifestText(text);
  EXPECT_EQ(v.ver.size(), 19u);
  EXPECT_EQ(v.md5.size(), 63u);
  EXPECT_EQ(v.url.size(), 4999u);
  EXPECT_EQ(v.sig.size(), 300u);  // never cut: a long one fails its own check
}

TEST(ManifestText, NothingOutsideMain) {
  // Neither a key in front of all sections nor a section whose name merely begins with main
  // counts.
  release::ManifestValues v = release::ReadManifestText("ver=1.0.0.0\n[mainx]\nmd5=a\n");
  EXPECT_EQ(v.ver, "");
  EXPECT_EQ(v.md5, "");
}

}  // namespace
