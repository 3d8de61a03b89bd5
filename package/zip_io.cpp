#include "package/zip_io.h"

namespace package {

bool ArchiveFile::Open(const wchar_t* path) {
  Close();
  owned_ = platform::File::Open(path, platform::File::Access::ReadLocked);
  // file_ then points into this same object, which is why an ArchiveFile must not be copied.
  return Use(&owned_);
}

bool ArchiveFile::Borrow(const platform::File& file) {
  Close();
  return Use(&file);
}

bool ArchiveFile::Use(const platform::File* file) {
  // Both callers have closed first, so a failure leaves no file set.
  if (!file->IsOpen()) return false;
  file_ = file;
  can_position_ = file->IsDiskFile();
  return true;
}

void ArchiveFile::Close() {
  owned_.Close();
  file_ = nullptr;
  can_position_ = false;
}

bool ArchiveFile::GetSize(uint64_t* size) const {
  return file_ != nullptr && file_->GetSize(size) && *size <= kMaxArchivePosition;
}

bool ArchiveFile::ReadAt(uint64_t position, void* data, size_t size, size_t* got) const {
  *got = 0;
  if (file_ == nullptr || !can_position_ || position > kMaxArchivePosition ||
      size > kMaxArchivePosition - position)
    return false;
  return file_->SeekAndRead(position, data, size, got);
}

bool ArchiveFile::ReadExactAt(uint64_t position, void* data, size_t size) const {
  size_t got = 0;
  // A read cut short by the end of the file counts as failure.
  return ReadAt(position, data, size, &got) && got == size;
}

bool DestinationFile::Create(const wchar_t* path, uint32_t attributes, bool movable) {
  Close();
  file_ = movable ? platform::File::CreateMovable(path, attributes)
                  : platform::File::CreateWithAttributes(path, attributes);
  return file_.IsOpen();
}

}  // namespace package
