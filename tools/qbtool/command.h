// qbtool's commands: each cmd_*.cpp defines one and registers it with
// QBTOOL_COMMAND, so adding a command touches no shared file.
#pragma once

#include <string>
#include <vector>

namespace qbtool {

// Exit codes shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Arguments after the command name, in UTF-8 on both builds.
using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // argument synopsis, e.g. "FILE"
  const char* summary;  // one line for --help
  int (*run)(const Args& args);
  const char* details = nullptr;  // more for "qbtool NAME --help": options, defaults
};

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& Commands();

// Prints "usage: qbtool NAME USAGE" to stderr and returns kExitUsage.
int Usage(const Command& command);
// Prints "qbtool: MESSAGE" and the usage line to stderr; returns kExitUsage.
int UsageError(const Command& command, const std::string& message);
// "qbtool NAME --help": usage, summary and details, to stdout.
void PrintCommandHelp(const Command& command);
// True when the arguments ask for help: "--help" or "-h" before a lone "--".
bool AsksForHelp(const Args& args);
// The arguments without a first lone "--", which only marks that what
// follows is no option (a file named "--help": qbtool md5 -- --help).
Args Operands(const Args& args);
// Prints "qbtool: MESSAGE" to stderr and returns kExitFailed.
int Fail(const std::string& message);
// True when stdout is a terminal, so long work may show progress there.
bool StdoutIsTerminal();

}  // namespace qbtool

#define QBTOOL_CONCAT2(a, b) a##b
#define QBTOOL_CONCAT(a, b) QBTOOL_CONCAT2(a, b)
#define QBTOOL_COMMAND(...) \
  static const ::qbtool::CommandRegistration QBTOOL_CONCAT(qbtool_command_, __LINE__)({__VA_ARGS__})
