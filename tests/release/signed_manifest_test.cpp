/*
 * Checks how manifest values become the exact bytes that are signed, how they are read from INI
 * text, and which check refuses each kind of bad value. Most tests start from one well-formed set
 * of values, damage a single field and expect the matching ManifestCheck. The check runs without a
 * key, so values that pass the format checks end at kSignatureInvalid. Further tests cover the low
 * half of signature values, the build block found inside a program's bytes, and the log line of
 * each check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "release/build_info.h"
#include "release/signature_der.h"
#include "release/signed_manifest.h"

namespace {

using release::ManifestCheck;

// Values that pass every format check; the signature itself is not valid
// for any key (real keys are tested end to end), so these cases are about
// what is refused before a key is ever tried.
release::ManifestValues WellFormed() {
  // The digests hold capital letters on purpose: the signed bytes must show them in lower case.
  // issued stays empty, which makes this the first form.
  release::ManifestValues v;
  v.ver = "1.2.0.0";
  v.md5 = "0123456789ABCDEF0123456789abcdef";
  v.url = "http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip";
  v.size = "12345";
  v.sha256 = std::string(64, 'A');
  v.expires = "";
  // SEQUENCE { INTEGER 1, INTEGER 1 }: well-formed DER.
  v.sig = "MAYCAQECAQE=";
  return v;
}

// The message is rebuilt from the values, so a manifest with its digests in either case gives the
// same signed bytes. An empty expires keeps its line, because the layout must not depend on which
// values are present.
TEST(SignedManifest, TheSignedBytes) {
  release::ManifestValues v = WellFormed();
  v.expires = "1700000000";
  EXPECT_EQ(release::SignedMessage(v, "home"),
            "qbupdate-manifest-v1\n"
            "channel=home\n"
            "ver=1.2.0.0\n"
            "url=http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip\n"
            "size=12345\n"
            "sha256=" +
                std::string(64, 'a') +
                "\n"
                "md5=0123456789abcdef0123456789abcdef\n"
                "expires=1700000000\n");
  v.expires.clear();
  // The first line with its line end is 21 bytes, so the channel line starts at offset 21 and
  // takes 13.
  EXPECT_EQ(release::SignedMessage(v, "beta").substr(21, 13), "channel=beta\n");
  const std::string message = release::SignedMessage(v, "beta");
  EXPECT_EQ(message.substr(message.size() - 9), "expires=\n");
}

// A change to well-formed values and the check that must then fail.
struct Damage {
  // The damage is a plain function pointer, so the lambdas in the tables cannot capture anything.
  const char* what;
  void (*damage)(release::ManifestValues*);
  ManifestCheck expected;
};

// Each case works on its own copy of base, so damage does not add up from case to case. The empty
// list means no key is tried. The cases with no damage expect kSignatureInvalid, which proves that
// base passes the earlier checks and that the other results come from the damage alone.
void ExpectEachCheck(const release::ManifestValues& base, const std::vector<Damage>& cases) {
  for (const Damage& c : cases) {
    release::ManifestValues v = base;
    c.damage(&v);
    release::SignedRelease signed_release;
    EXPECT_EQ(release::CheckSignedManifest(v, "home", {}, 1700000000, &signed_release), c.expected)
        << c.what;
  }
}

// The second form, byte for byte: every line present, empty ones empty.
TEST(SignedManifest, TheSignedBytesOfTheSecondForm) {
  // Setting issued selects the second form, which has its own first line, so bytes signed for one
  // form cannot be taken for the other.
  release::ManifestValues v = WellFormed();
  v.files = std::string(64, 'F');
  v.files_url = "http://127.0.0.1:18470/home/1.2.0.0/files.txt";
  v.issued = "1799000000";
  v.expires = "1801592000";
  // The lines up to files_url are the same with and without a base, so both comparisons share
  // them.
  const std::string head =
      "qbupdate-manifest-v2\n"
      "channel=home\n"
      "ver=1.2.0.0\n"
      "url=http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip\n"
      "size=12345\n"
      "sha256=" +
      std::string(64, 'a') +
      "\n"
      "md5=0123456789abcdef0123456789abcdef\n"
      "files=" +
      std::string(64, 'f') +
      "\n"
      "files_url=http://127.0.0.1:18470/home/1.2.0.0/files.txt\n";
  // Without a base, the base line and the four full_ lines are still written, with nothing after
  // the equals sign.
  EXPECT_EQ(release::SignedMessage(v, "home"),
            head +
                "base=\nfull_url=\nfull_size=\nfull_sha256=\nfull_md5=\n"
                "issued=1799000000\nexpires=1801592000\n");
  // With a base the full package is described as well, and its digests are put in lower case like
  // the others.
  v.base = "1.1.0.0";
  v.full_url = "http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip";
  v.full_size = "99";
  v.full_sha256 = std::string(64, 'B');
  v.full_md5 = "ABCDEF0123456789ABCDEF0123456789";
  EXPECT_EQ(release::SignedMessage(v, "home"),
            head +
                "base=1.1.0.0\nfull_url=http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip\n"
                "full_size=99\nfull_sha256=" +
                std::string(64, 'b') +
                "\nfull_md5=abcdef0123456789abcdef0123456789\nissued=1799000000\n"
                "expires=1801592000\n");
}

// For a signature (r, s) the pair (r, n - s) verifies too, n being the order of the curve. Taking
// just the lower s leaves one accepted form.
TEST(SignedManifest, OnlyTheLowSFormOfASignature) {
  // The first 32 bytes are r and the last 32 are s, so raw[32] is the highest byte of s and
  // raw[63] the lowest.
  unsigned char raw[release::kRawSignatureLength] = {};
  raw[0] = 1;
  // s = n/2 exactly is low; n/2 + 1 is not.
  const unsigned char half[32] = {0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x7f, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xde, 0x73, 0x7d, 0x56, 0xd3, 0x8b,
                                  0xcf, 0x42, 0x79, 0xdc, 0xe5, 0x61, 0x7e, 0x31, 0x92, 0xa8};
  std::copy(half, half + 32, raw + 32);
  EXPECT_TRUE(release::IsLowS(raw));
  // Raises the last byte from a8 to a9, which makes s one more than half.
  raw[63] = 0xa9;
  EXPECT_FALSE(release::IsLowS(raw));
  // The last byte is still a9, yet s is low now: the highest differing byte decides, not the last
  // one.
  raw[32] = 0x00;
  EXPECT_TRUE(release::IsLowS(raw));
  raw[32] = 0xff;
  EXPECT_FALSE(release::IsLowS(raw));
}

// In the look-alike case the literal is split after the escape, because the digits 80 would
// otherwise be read as part of the hex number. A key that is not in the text gives an empty value,
// as url does in the two sig cases.
TEST(SignedManifest, ValuesAreReadAsTheyStand) {
  struct Case {
    const wchar_t* text;
    bool ascii;
    const char* url;
    const char* sig;
  } cases[] = {
      {L"[main]\r\nurl=http://h/a.zip\r\nsig=MAYCAQECAQE=\r\n", true, "http://h/a.zip",
       "MAYCAQECAQE="},
      // sig is taken bare: the quotes and blanks stay and fail its check.
      {L"[main]\r\nsig=\"MAYCAQECAQE=\"\r\n", true, "", "\"MAYCAQECAQE=\""},
      {L"[main]\r\nsig = MAYCAQECAQE=\r\n", true, "", " MAYCAQECAQE="},
      // A look-alike is refused, not converted.
      {L"[main]\r\nurl=http://h\xFF1A"
       L"80/a.zip\r\n",
       false, "", ""},
      {L"[main]\r\nfiles_url=http://h/f\x00e9.txt\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    release::ManifestValues v;
    EXPECT_EQ(release::ReadManifestValues(c.text, &v), c.ascii) << c.url;
    // A refused text has no values to compare, so the url and sig columns of those rows are not
    // used.
    if (!c.ascii) continue;
    EXPECT_EQ(v.url, c.url);
    EXPECT_EQ(v.sig, c.sig);
  }
}

TEST(SignedManifest, SecondFormValuesAreChecked) {
  // Adds what the second form needs to the well-formed values: the digest of the file list, its
  // address and the issue time.
  auto second = [] {
    release::ManifestValues v = WellFormed();
    v.files = std::string(64, 'f');
    v.files_url = "http://h/files.txt";
    v.issued = "1799000000";
    return v;
  };
  // base and the full_ values belong together: either one without the other is kBadBase. Clearing
  // issued turns the values back into a first form, which has no line for a base, so a base there
  // would not be covered by the signature and is refused as kDeltaUnsigned.
  ExpectEachCheck(
      second(),
      {
          {"issued not decimal", [](release::ManifestValues* v) { v->issued = "x"; },
           ManifestCheck::kBadIssued},
          {"no files", [](release::ManifestValues* v) { v->files.clear(); },
           ManifestCheck::kBadFileList},
          {"no files_url", [](release::ManifestValues* v) { v->files_url.clear(); },
           ManifestCheck::kBadFileList},
          {"base without the full package", [](release::ManifestValues* v) { v->base = "1.1.0.0"; },
           ManifestCheck::kBadBase},
          {"base not a version", [](release::ManifestValues* v) { v->base = "1.1"; },
           ManifestCheck::kBadBase},
          {"full package without a base", [](release::ManifestValues* v) { v->full_size = "1"; },
           ManifestCheck::kBadBase},
          {"a first form with a base",
           [](release::ManifestValues* v) { v->issued.clear(), v->base = "1.1.0.0"; },
           ManifestCheck::kDeltaUnsigned},
          {"well-formed, no key", [](release::ManifestValues*) {},
           ManifestCheck::kSignatureInvalid},
      });
}

TEST(BuildInfo, FoundInAProgramsBytes) {
  // A key is written as 128 hex digits for its 64 bytes, so this one reads as 64 bytes of 0xaa.
  const std::string key(128, 'a');
  // The block sits between other bytes, so it must be found by its first line and end at its end
  // line; the text after that is not part of it.
  const std::string bytes = std::string("MZ\0junk qbupdate-build-info-v1\n\0") +
                            "qbupdate-build-info-v1\nhost=updates.example.com:8080\n"
                            "unsigned=refused\nkey=" +
                            key + "\nend\nmore";
  release::BuildInfo info;
  ASSERT_TRUE(release::FindBuildInfo(bytes, &info));
  EXPECT_EQ(info.host, "updates.example.com:8080");
  EXPECT_FALSE(info.unsigned_allowed);
  ASSERT_EQ(info.keys.size(), 1u);
  EXPECT_EQ(info.keys[0].xy[0], 0xaa);
  // The key and the unsigned setting must fit together: refused needs a key, and allowed together
  // with a key is turned down. The third block has a key of 127 digits and the last one lacks its
  // end line.
  for (const std::string& broken :
       {std::string("qbupdate-build-info-v1\nhost=h\nunsigned=refused\nend\n"),  // no key
        std::string("qbupdate-build-info-v1\nhost=h\nunsigned=allowed\nkey=") + key + "\nend\n",
        std::string("qbupdate-build-info-v1\nhost=h\nunsigned=refused\nkey=") + key.substr(1) +
            "\nend\n",
        std::string("qbupdate-build-info-v1\nhost=h\nunsigned=allowed\n")}) {
    EXPECT_FALSE(release::FindBuildInfo(broken, &info)) << broken;
  }
}

// Some rows also fix the order of the checks: with sig and size both missing, the missing
// signature is the one reported. A line break in url is refused because it could add a line of its
// own, such as size=1, to the signed bytes. A size of 19 digits is refused although that number
// would fit in 64 bits.
TEST(SignedManifest, EachFailedCheckIsNamed) {
  ExpectEachCheck(
      WellFormed(),
      {
          {"no sig", [](release::ManifestValues* v) { v->sig.clear(); },
           ManifestCheck::kNoSignature},
          {"no sig and no size",
           [](release::ManifestValues* v) { v->sig.clear(), v->size.clear(); },
           ManifestCheck::kNoSignature},
          {"line break in url", [](release::ManifestValues* v) { v->url += "\nsize=1"; },
           ManifestCheck::kNotAscii},
          {"byte above ASCII in ver", [](release::ManifestValues* v) { v->ver += "\xe9"; },
           ManifestCheck::kNotAscii},
          {"no size", [](release::ManifestValues* v) { v->size.clear(); }, ManifestCheck::kNoSize},
          {"size with sign", [](release::ManifestValues* v) { v->size = "+5"; },
           ManifestCheck::kBadSize},
          {"size zero", [](release::ManifestValues* v) { v->size = "0"; }, ManifestCheck::kBadSize},
          {"size in hex", [](release::ManifestValues* v) { v->size = "0x10"; },
           ManifestCheck::kBadSize},
          {"size of 19 digits", [](release::ManifestValues* v) { v->size = "1000000000000000000"; },
           ManifestCheck::kBadSize},
          {"size with blank", [](release::ManifestValues* v) { v->size = "12 345"; },
           ManifestCheck::kBadSize},
          {"no sha256", [](release::ManifestValues* v) { v->sha256.clear(); },
           ManifestCheck::kNoSha256},
          {"sha256 63 digits", [](release::ManifestValues* v) { v->sha256.pop_back(); },
           ManifestCheck::kBadSha256},
          {"sha256 65 digits", [](release::ManifestValues* v) { v->sha256 += "0"; },
           ManifestCheck::kBadSha256},
          {"sha256 not hex", [](release::ManifestValues* v) { v->sha256[10] = 'g'; },
           ManifestCheck::kBadSha256},
          {"expires negative", [](release::ManifestValues* v) { v->expires = "-1"; },
           ManifestCheck::kBadExpires},
          {"expires as a date", [](release::ManifestValues* v) { v->expires = "2030-01-01"; },
           ManifestCheck::kBadExpires},
          {"sig not base64", [](release::ManifestValues* v) { v->sig = "MAYCAQECAQE"; },
           ManifestCheck::kBadSignature},
          {"sig base64 of non-minimal DER",
           [](release::ManifestValues* v) { v->sig = "MAcCAgABAgEB"; },
           ManifestCheck::kBadSignature},
          {"sig with trailing byte", [](release::ManifestValues* v) { v->sig = "MAYCAQECAQEA"; },
           ManifestCheck::kBadSignature},
          {"well-formed but no key", [](release::ManifestValues*) {},
           ManifestCheck::kSignatureInvalid},
      });
}

// Walks the checks from 0 up to kCount, so a new one placed before kCount is covered without a
// change here.
TEST(SignedManifest, EveryCheckHasItsOwnLogLine) {
  std::set<std::string> lines;
  for (int i = 0; i < static_cast<int>(ManifestCheck::kCount); ++i) {
    std::string line = release::ManifestCheckLogLine(static_cast<ManifestCheck>(i));
    // rfind with position 0 can match at the start alone, so this tests how the line begins.
    EXPECT_EQ(line.rfind("[update] Run Update...", 0), 0u) << line;
    // insert reports false for a line that is already in the set, which catches two checks sharing
    // one text.
    EXPECT_TRUE(lines.insert(line).second) << "twice: " << line;
    EXPECT_STRNE(release::ManifestCheckMessage(static_cast<ManifestCheck>(i)), "");
  }
}

}  // namespace
