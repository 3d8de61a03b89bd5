// Guards for invariants that no input can break. A failed check reports the
// expression, the source file and the line, and ends the process at once:
// carrying on with a broken invariant could only corrupt what comes after.
#pragma once

namespace base {
namespace internal {

[[noreturn]] void CheckFailed(const char* expression, const char* file, int line);

}  // namespace internal
}  // namespace base

#define QB_CHECK(expression)                                                      \
  ((expression) ? static_cast<void>(0)                                            \
                : ::base::internal::CheckFailed(#expression, __FILE__, __LINE__))
