// qbtool cmdline ARGS...: how the updater's CommandLine reads this process's
// own command line.
#include <stdio.h>

#include <string>

#include "base/command_line.h"
#include "platform/codepage.h"
#include "tools/qbtool/command.h"

namespace {

int RunCmdline(const qbtool::Args& args);

const qbtool::Command kCommand = {
    "cmdline", "[ARGS...]",
    "print how the updater parses this process's command line, one item a line "
    "(UTF-8): \"program: P\", then \"switch: NAME=VALUE\" per switch (sorted by name), "
    "\"argument: A\" per plain argument (the command name comes first), "
    "and \"line: L\", the line rendered back",
    &RunCmdline};
QBTOOL_COMMAND(kCommand);

void PrintItem(const char* label, const std::wstring& text) {
  printf("%s: %s\n", label, platform::WideToUtf8(text).c_str());
}

int RunCmdline(const qbtool::Args&) {
  // Every argument is input to the parser, so none is a usage error.
  if (!base::CommandLine::InitForCurrentProcess())
    return qbtool::Fail("the process command line was read already");
  const base::CommandLine& command_line = *base::CommandLine::Current();
  PrintItem("program", command_line.program());
  for (const auto& entry : command_line.switches()) PrintItem("switch", entry.first + L"=" + entry.second);
  for (const std::wstring& argument : command_line.arguments()) PrintItem("argument", argument);
  PrintItem("line", command_line.ToCommandLineString());
  return qbtool::kExitOk;
}

}  // namespace
