// What both sides share: the position limit and exact reads of ArchiveFile,
// the ownership of DestinationFile's handle.
#include "package/zip_io.h"

#include <utility>

namespace package {

bool ArchiveFile::GetSize(uint32_t* size) const {
  uint64_t length = 0;
  if (handle_ == -1 || !GetLength(&length) || length > kMaxArchivePosition) return false;
  *size = static_cast<uint32_t>(length);
  return true;
}

bool ArchiveFile::ReadAt(uint64_t position, void* data, size_t size, size_t* got) const {
  *got = 0;
  if (handle_ == -1 || !can_position_ || position > kMaxArchivePosition) return false;
  return ReadFromFile(position, data, size, got);
}

bool ArchiveFile::ReadExactAt(uint64_t position, void* data, size_t size) const {
  size_t got = 0;
  return ReadAt(position, data, size, &got) && got == size;
}

void DestinationFile::Close() { CloseHandleOf(Release()); }

intptr_t DestinationFile::Release() { return std::exchange(handle_, intptr_t{-1}); }

}  // namespace package
