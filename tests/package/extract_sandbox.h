// A target directory inside a sandbox, for extraction tests: what lands
// beside the target shows whether anything was written outside it, and the
// reports of the last run say what became of each entry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/extract.h"
#include "platform/codepage.h"
#include "platform/fs.h"
#include "tests/support/scratch_dir.h"
#include "zip_builder.h"

namespace package {
// Outcomes and faults print by name in failure messages.
inline void PrintTo(EntryOutcome outcome, std::ostream* os) { *os << EntryOutcomeText(outcome); }
inline void PrintTo(EntryNameFault fault, std::ostream* os) { *os << EntryNameFaultText(fault); }
}  // namespace package

namespace testzip {

using Tree = std::vector<std::string>;

inline Entry File(const std::string& name, const std::string& content,
                  uint32_t external = 0x81A40000) {
  Entry e;
  e.name = name;
  e.content = content;
  e.external = external;
  return e;
}

inline Entry Directory(const std::string& name) {
  Entry e;
  e.name = name;
  e.method = 0;
  e.external = 0x41ED0010;
  return e;
}

struct Reported {
  std::string name;
  package::EntryOutcome outcome;
  package::EntryNameFault name_fault;
};

class ExtractSandbox : public ::testing::Test {
 protected:
  ExtractSandbox() : target_(sandbox_.Join(L"target")) {}

  bool Run(const Archive& a, package::ExtractOptions options = package::ExtractOptions()) {
    return RunBytes(a.Build(), std::move(options));
  }
  bool RunBytes(const std::string& bytes, package::ExtractOptions options) {
    std::wstring path = sandbox_.Join(L"package.zip");
    EXPECT_TRUE(testutil::WriteFile(path, bytes));
    reports_.clear();
    options.on_entry = [this](const package::EntryReport& r) {
      reports_.push_back({platform::WideToUtf8(r.name), r.outcome, r.name_fault});
    };
    bool ok = package::ExtractZipToDirectory(path.c_str(), target_.c_str(), options);
    platform::RemoveFile(path);
    return ok;
  }
  Tree Outside() {
    Tree all = testutil::ListTree(sandbox_.path()), out;
    for (const std::string& p : all)
      if (p.compare(0, 7, "target/") != 0) out.push_back(p);
    return out;
  }
  std::wstring Target(const std::string& relative) {
    return target_ + platform::PathSeparator() + platform::Utf8ToWide(relative);
  }
  std::string Content(const std::string& relative) {
    std::string c;
    if (!testutil::ReadFile(Target(relative), &c)) return "<missing>";
    return c;
  }

  testutil::ScratchDir sandbox_;
  std::wstring target_;
  std::vector<Reported> reports_;
};

}  // namespace testzip
