// qbtool: diagnostics over the updater's own libraries, for people who
// integrate or debug the updater, and for the benchmarks.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/codepage.h"
#include "tools/qbtool/command.h"

namespace {

#ifndef QBTOOL_VERSION
#error "QBTOOL_VERSION names the release; the build sets it"
#endif

// |out| is stdout when help was asked for and stderr after wrong usage, so error text does not mix
// with a command's output.
void PrintHelp(FILE* out) {
  fprintf(out,
          "usage: qbtool COMMAND [ARGS]    qbtool COMMAND --help    qbtool --version\n"
          "exit codes: 0 done, 1 failed, 2 wrong usage\n\ncommands:\n");
  // Sorts a copy by name, since registration order depends on how the program was linked and the
  // shared list is const.
  std::vector<qbtool::Command> sorted = qbtool::Commands();
  std::sort(sorted.begin(), sorted.end(), [](const qbtool::Command& a, const qbtool::Command& b) {
    return strcmp(a.name, b.name) < 0;
  });
  for (const qbtool::Command& c : sorted)
    fprintf(out, "  %-16s %s\n    qbtool %s %s\n", c.name, c.summary, c.name, c.usage);
}

// Takes the full argument list, program name first, and returns the process's exit code.
int Dispatch(const std::vector<std::string>& argv) {
  if (argv.size() < 2) {
    PrintHelp(stderr);
    return qbtool::kExitUsage;
  }
  const std::string& name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintHelp(stdout);
    return qbtool::kExitOk;
  }
  if (name == "--version") {
    printf("qbtool %s\n", QBTOOL_VERSION);
    return qbtool::kExitOk;
  }
  for (const qbtool::Command& c : qbtool::Commands()) {
    if (name != c.name) continue;
    // Drops the program and command names, so a command sees only its own arguments.
    const qbtool::Args args(argv.begin() + 2, argv.end());
    // Help is answered here, before run, so a command need not handle it; after a lone "--",
    // "--help" reaches the command as an operand.
    if (qbtool::AsksForHelp(args)) {
      qbtool::PrintCommandHelp(c);
      return qbtool::kExitOk;
    }
    return c.run(args);
  }
  fprintf(stderr, "qbtool: unknown command '%s'\n", name.c_str());
  PrintHelp(stderr);
  return qbtool::kExitUsage;
}

}  // namespace

#ifdef _WIN32
// The wide entry point receives UTF-16, so names outside the ANSI code page survive the conversion
// to UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::WideToUtf8(argv[i]));
  return Dispatch(args);
}
#else
int main(int argc, char** argv) { return Dispatch(std::vector<std::string>(argv, argv + argc)); }
#endif
