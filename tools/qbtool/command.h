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
};

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& Commands();

// Prints "usage: qbtool NAME USAGE" to stderr and returns kExitUsage.
int Usage(const Command& command);
// Prints "qbtool: MESSAGE" to stderr and returns kExitFailed.
int Fail(const std::string& message);
// True when stdout is a terminal, so long work may show progress there.
bool StdoutIsTerminal();

}  // namespace qbtool

#define QBTOOL_CONCAT2(a, b) a##b
#define QBTOOL_CONCAT(a, b) QBTOOL_CONCAT2(a, b)
#define QBTOOL_COMMAND(...) \
  static const ::qbtool::CommandRegistration QBTOOL_CONCAT(qbtool_command_, __LINE__)({__VA_ARGS__})
