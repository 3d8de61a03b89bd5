#include "package/following_digest.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <utility>

#include "base/sha256.h"
#include "package/md5.h"
#include "package/piece_reader.h"

namespace package {
namespace {

// A file that is being written is followed a piece of at most this size at
// a time. When nothing new is final it is looked at again after a pause
// that starts short and doubles up to the longest while nothing comes: a
// fast writer is followed closely (its first bytes too), a slow one costs
// few wake-ups.
constexpr size_t kFollowPiece = size_t{1} << 20;
constexpr std::chrono::milliseconds kFirstFollowPause(1);
constexpr std::chrono::milliseconds kLongestFollowPause(20);

}  // namespace

template <class Hash>
FollowingDigest<Hash>::~FollowingDigest() {
  Stop();
}

template <class Hash>
void FollowingDigest<Hash>::Start(platform::File file, const base::WrittenPrefix* prefix) {
  Stop();
  file_ = std::move(file);
  prefix_ = prefix;
  buffer_.reset(new (std::nothrow) unsigned char[kFollowPiece]);
  if (!file_.IsOpen() || !buffer_) return;
  stop_ = false;
  writer_done_ = false;
  failed_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    failed_ = true;  // Finish hashes it all
  }
}

template <class Hash>
void FollowingDigest<Hash>::Stop() {
  End(false);
}

template <class Hash>
void FollowingDigest<Hash>::End(bool to_frontier) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    (to_frontier ? writer_done_ : stop_) = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) thread_.join();
  file_.Close();
  buffer_.reset();
}

template <class Hash>
void FollowingDigest<Hash>::Run() {
  base::WrittenPrefix::State state = prefix_->Load();
  generation_ = state.generation;
  hashed_ = 0;
  hash_ = Hash();
  std::chrono::milliseconds pause = kFirstFollowPause;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      state = prefix_->Load();
      if (state.generation != generation_) {
        // The writer went back below what it had said was final.
        generation_ = state.generation;
        hashed_ = 0;
        hash_ = Hash();
      }
      if (state.frontier <= hashed_ || hashed_ >= INT32_MAX) {
        if (writer_done_) return;
        stopped_.wait_for(lock, pause, [this] { return stop_ || writer_done_; });
        pause = std::min(pause * 2, kLongestFollowPause);
        continue;
      }
    }
    pause = kFirstFollowPause;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(state.frontier - hashed_, kFollowPiece));
    size_t got = 0;
    if (!file_.ReadAt(hashed_, buffer_.get(), want, &got) || got == 0) {
      failed_ = true;
      return;
    }
    // Bytes read while the writer started over may be of either
    // generation: they are read again.
    if (prefix_->Load().generation != generation_) continue;
    hash_.Update(buffer_.get(), got);
    hashed_ += got;
  }
}

template <class Hash>
bool FollowingDigest<Hash>::Finish(const platform::File& file, uint64_t size, Hash* out) {
  const bool followed = thread_.joinable();
  // The thread goes on to what is final now, the whole file as a rule, on
  // the pieces it has at hand; only what it did not reach is read again.
  End(true);
  Hash hash = hash_;
  uint64_t from = hashed_;
  // What was followed counts only when the writer is still in the same
  // generation, so that those bytes are the file's bytes now.
  if (!followed || failed_ || prefix_->Load().generation != generation_ || from > size) {
    hash = Hash();
    from = 0;
  }
  if (!HashRange(file, from, size, &hash)) return false;
  *out = hash;
  return true;
}

template class FollowingDigest<MD5Hash>;
template class FollowingDigest<base::SHA256>;

}  // namespace package
