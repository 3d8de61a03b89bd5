/*
 * Keeps the list of commands and the helpers they share for usage text, help, operands and errors.
 * Commands add themselves during static initialization, and readers get the same list through
 * Commands(). Usage and Fail return the exit code, so a command can print and return in one
 * statement.
 */
#include "tools/qbtool/command.h"

#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qbtool {
namespace {

// A function-local static is built on first use, so registrations from other source files work in
// whatever order their initializers run.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
  Registry().push_back(command);
}

const std::vector<Command>& Commands() { return Registry(); }

int Usage(const Command& command) {
  fprintf(stderr, "usage: qbtool %s %s\n", command.name, command.usage);
  return kExitUsage;
}

int UsageError(const Command& command, const std::string& message) {
  fprintf(stderr, "qbtool: %s\n", message.c_str());
  return Usage(command);
}

void PrintCommandHelp(const Command& command) {
  printf("usage: qbtool %s %s\n\n%s\n", command.name, command.usage, command.summary);
  if (command.details != nullptr) printf("\n%s\n", command.details);
}

bool AsksForHelp(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Only a "--" in first place is dropped; a later one stays an operand.
Args Operands(const Args& args) {
  if (!args.empty() && args[0] == "--") return Args(args.begin() + 1, args.end());
  return args;
}

int Fail(const std::string& message) {
  fprintf(stderr, "qbtool: %s\n", message.c_str());
  return kExitFailed;
}

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace qbtool
