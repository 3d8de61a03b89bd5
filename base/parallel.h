// Runs the steps of a job on a few threads at once. Made for work that waits
// on the system more than it computes: under Wine every file creation,
// rename and close is a round trip to the server, and round trips of several
// threads overlap.
#pragma once

#include <cstddef>
#include <functional>

namespace base {

// Calls work(worker, index) for each index below |count| on up to |threads|
// threads, the caller's among them; |worker| (below |threads|) tells which
// thread runs the call, for state of its own. Indices are handed out in
// increasing order and none after a call has returned false. Returns the
// lowest index whose call returned false, or |count| when all succeeded: the
// index where a loop that stops at its first failure would have stopped,
// since every lower index was handed out before it. Fewer threads run where
// the system gives no more.
size_t RunInParallel(size_t count, unsigned threads,
                     const std::function<bool(unsigned worker, size_t index)>& work);

}  // namespace base
