#include <gtest/gtest.h>

#include <set>
#include <string>

#include "release/signed_manifest.h"

namespace {

using release::ManifestCheck;

// Values that pass every format check; the signature itself is not valid
// for any key (real keys are tested end to end), so these cases are about
// what is refused before a key is ever tried.
release::ManifestValues WellFormed() {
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

TEST(SignedManifest, TheSignedBytes) {
  release::ManifestValues v = WellFormed();
  v.expires = "1700000000";
  EXPECT_EQ(release::SignedMessage(v, "home"),
            "qbupdate-manifest-v1\n"
            "channel=home\n"
            "ver=1.2.0.0\n"
            "url=http://127.0.0.1:18470/home/1.2.0.0/quorbin-1.2.0.0.zip\n"
            "size=12345\n"
            "sha256=" + std::string(64, 'a') + "\n"
            "md5=0123456789abcdef0123456789abcdef\n"
            "expires=1700000000\n");
  v.expires.clear();
  EXPECT_EQ(release::SignedMessage(v, "beta").substr(21, 13), "channel=beta\n");
  const std::string message = release::SignedMessage(v, "beta");
  EXPECT_EQ(message.substr(message.size() - 9), "expires=\n");
}

TEST(SignedManifest, EachFailedCheckIsNamed) {
  struct Case {
    const char* what;
    void (*damage)(release::ManifestValues*);
    ManifestCheck expected;
  } cases[] = {
      {"no sig", [](release::ManifestValues* v) { v->sig.clear(); }, ManifestCheck::kNoSignature},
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
      {"sig base64 of non-minimal DER", [](release::ManifestValues* v) { v->sig = "MAcCAgABAgEB"; },
       ManifestCheck::kBadSignature},
      {"sig with trailing byte", [](release::ManifestValues* v) { v->sig = "MAYCAQECAQEA"; },
       ManifestCheck::kBadSignature},
      {"well-formed but no key", [](release::ManifestValues*) {}, ManifestCheck::kSignatureInvalid},
  };
  for (const Case& c : cases) {
    release::ManifestValues v = WellFormed();
    c.damage(&v);
    release::SignedRelease signed_release;
    EXPECT_EQ(release::CheckSignedManifest(v, "home", {}, 1700000000, &signed_release), c.expected)
        << c.what;
  }
}

TEST(SignedManifest, EveryCheckHasItsOwnLogLine) {
  std::set<std::string> lines;
  for (int i = 0; i < static_cast<int>(ManifestCheck::kCount); ++i) {
    std::string line = release::ManifestCheckLogLine(static_cast<ManifestCheck>(i));
    EXPECT_EQ(line.rfind("[update] Run Update...", 0), 0u) << line;
    EXPECT_TRUE(lines.insert(line).second) << "twice: " << line;
    EXPECT_STRNE(release::ManifestCheckMessage(static_cast<ManifestCheck>(i)), "");
  }
}

}  // namespace
