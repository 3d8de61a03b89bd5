/*
 * Keeps the list that QBTOOL_COMMAND registrations fill before main runs, plus the usage, failure
 * and terminal helpers that commands share.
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

std::vector<Command>& Registry() {
  // Built on first use, because registrations run during static initialization, whose order across
  // source files is unspecified.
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
