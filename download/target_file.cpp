// The target file of a job, its byte-range blocks and the resume record.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <utility>

#include "download/download_engine.h"
#include "download/engine.h"
#include "download/resume_record.h"
#include "platform/fs.h"

namespace rr = resume_record;

bool DownloadEngine::OpenTargetFile() {
  if (m_hFile.IsOpen()) return true;
  // Refused before the file is touched: a segmented download would size
  // the file to the announced length first.
  if (!WithinBodyBound(m_iContentLength)) return false;
  uint64_t freeBytes = 0;
  if (!platform::FreeDiskSpaceForFile(m_szFilePath, &freeBytes)) return false;
  if (m_iContentLength != -1 && freeBytes <= static_cast<uint64_t>(m_iContentLength)) {
    m_nError = kDownloadErrorDiskFull;
    return false;
  }
  // The given file is the target, not a Metalink document on the way to it.
  m_bGivenFile = m_hGivenFile.IsOpen() && !m_szMetalinkTarget[0];
  m_hFile = m_bGivenFile ? std::move(m_hGivenFile)
                         : platform::File::Open(m_szFilePath, platform::File::Access::ReadWrite);
  if (!m_hFile.IsOpen()) {
    m_nError = kDownloadErrorCreateFile;
    m_dwLastError = platform::LastErrorCode();
    return false;
  }
  if (!m_bRandomAccess) {
    // The finished file must be exactly the body received: an older, longer
    // file at the same path must not keep its tail.
    SetFileSize(0);
    ReportWrittenPrefix();
    return true;
  }
  m_blocks.clear();
  m_nRecordLength = 0;
  // A file the caller made for this job holds nothing of an earlier one.
  if (!m_bGivenFile && ReadResumeRecord()) {
    ReportWrittenPrefix();
    return true;
  }

  if (m_nMaxConnections == 0) m_nMaxConnections = 5;
  if (m_nMaxConnections > static_cast<uint32_t>(kMaxSlots)) m_nMaxConnections = kMaxSlots;
  memset(m_blockSlots, 0, sizeof(m_blockSlots));
  m_blockSlots[0].iStart = 0;
  m_blockSlots[0].iEnd = m_iContentLength - 1;
  m_blocks.push_back(&m_blockSlots[0]);
  SetFileSize(static_cast<uint64_t>(m_iContentLength));
  ReportWrittenPrefix();
  return true;
}

bool DownloadEngine::ReadResumeRecord() {
  uint64_t size = 0;
  if (!m_hFile.GetSize(&size) || size < 4 + rr::kMarkerBytes) return false;
  unsigned char tail[4 + rr::kMarkerBytes];
  size_t got = 0;
  if (!m_hFile.ReadAt(size - sizeof(tail), tail, sizeof(tail), &got) || got != sizeof(tail))
    return false;
  uint64_t start = 0;
  uint32_t n = 0;
  if (!rr::Locate(tail, size, &start, &n)) return false;
  // The record sits right after the resource's bytes; one elsewhere belongs
  // to a resource of another size.
  if (start != static_cast<uint64_t>(m_iContentLength)) return false;
  unsigned char record[4 + rr::kBlockBytes * kMaxSlots];
  size_t length = 4 + rr::kBlockBytes * n;
  if (!m_hFile.ReadAt(start, record, length, &got) || got != length) return false;
  DownloadBlock blocks[kMaxSlots];
  if (!rr::Decode(record, n, m_iContentLength, blocks)) return false;
  m_nRecordLength = rr::kFrameBytes + rr::kBlockBytes * n;

  memset(m_blockSlots, 0, sizeof(m_blockSlots));
  int64_t missing = 0;
  int slot = 0;
  for (uint32_t k = 0; k < n; ++k) {
    DownloadBlock b = blocks[k];
    b.iStart += b.iReceived;
    b.bClaimed = b.bActive = 0;
    b.iReceived = 0;
    int64_t left = b.iEnd - b.iStart + 1;
    // A block that was full when the record was written has nothing left to
    // fetch; kept in the list it would be read with a zero-length request.
    if (left <= 0) continue;
    missing += left;
    m_blockSlots[slot] = b;
    m_blocks.push_back(&m_blockSlots[slot]);
    ++slot;
  }
  m_iReceivedContentLength = m_iContentLength - missing;
  m_iResumedLength = m_iReceivedContentLength;
  return true;
}

void DownloadEngine::StripResumeRecord() {
  uint64_t size = 0;
  if (!m_hFile.GetSize(&size) || size < 4 + rr::kMarkerBytes) return;
  unsigned char tail[4 + rr::kMarkerBytes];
  size_t got = 0;
  if (!m_hFile.ReadAt(size - sizeof(tail), tail, sizeof(tail), &got) || got != sizeof(tail)) return;
  if (!rr::IsMarker(tail + 4)) return;
  uint32_t length = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<uint32_t>(tail[3]) << 24);
  uint64_t total = static_cast<uint64_t>(length) + 4 + rr::kMarkerBytes;
  if (total > size) return;
  SetFileSize(size - total);
  m_nRecordLength = 0;
}

void DownloadEngine::WriteResumeRecord() {
  size_t n = std::min<size_t>(m_blocks.size(), kMaxSlots);
  uint64_t size = 0;
  if (m_nRecordLength) {
    // The file ends with a record of ours right after the resource:
    // overwrite it in place. The file ends up as after strip and append,
    // without cutting and regrowing it around every piece.
    size = static_cast<uint64_t>(m_iContentLength);
  } else if (!m_hFile.GetSize(&size)) {
    return;
  }
  if (n == 0) {
    if (m_nRecordLength) SetFileSize(size);
    m_nRecordLength = 0;
    return;
  }
  unsigned char record[rr::kFrameBytes + rr::kBlockBytes * kMaxSlots];
  rr::Encode(m_blocks.data(), n, record);
  size_t length = rr::kFrameBytes + rr::kBlockBytes * n;
  // Seek and write: the position is not used elsewhere in segmented mode,
  // and two calls cost less than a positioned write that keeps it.
  if (m_hFile.Seek(size)) m_hFile.Write(record, length);
  if (length < m_nRecordLength || !m_nRecordLength) SetFileSize(size + length);
  m_nRecordLength = size == static_cast<uint64_t>(m_iContentLength) ? length : 0;
}

bool DownloadEngine::WithinBodyBound(int64_t bytes) {
  if (m_iMaxBodyBytes <= 0 || bytes <= m_iMaxBodyBytes) return true;
  m_nError = kDownloadErrorTooLarge;
  EngineLog("Body over the bound of %lld bytes.\n", static_cast<long long>(m_iMaxBodyBytes));
  return false;
}

bool DownloadEngine::WriteData(DownloadConnection* connection) {
  uint32_t n = connection->readBuffers.dwBufferLength;
  if (n > kReadBufferSize) return false;
  if (m_bRandomAccess) {
    DownloadBlock* block = connection->pBlock;
    if (!block) return false;
    // Never write past the block: a server that sends more than it was
    // asked for must not overwrite the neighbour's bytes.
    int64_t left = MissingBytes(*block);
    if (left < 0) left = 0;
    if (static_cast<int64_t>(n) > left) {
      n = static_cast<uint32_t>(left);
      connection->bStreamPastBlock = true;
    }
    if (!m_nRecordLength) StripResumeRecord();
    uint64_t offset = static_cast<uint64_t>(block->iStart + block->iReceived);
    if (!m_hFile.Seek(offset) || !m_hFile.Write(connection->buffer, n)) return false;
    block->iReceived += n;
    m_iReceivedContentLength += n;
    WriteResumeRecord();
    ReportWrittenPrefix();
    return true;
  }
  if (m_iContentLength != -1) {
    int64_t left = m_iContentLength - m_iReceivedContentLength;
    if (left < 0) left = 0;
    if (static_cast<int64_t>(n) > left) n = static_cast<uint32_t>(left);
  }
  // Blocks never go past the announced size, which was checked on opening;
  // a sequential body of unknown size is checked as it comes.
  if (!WithinBodyBound(m_iReceivedContentLength + n)) return false;
  if (!m_hFile.Write(connection->buffer, n)) return false;
  m_iReceivedContentLength += n;
  ReportWrittenPrefix();
  return true;
}

void DownloadEngine::ReportWrittenPrefix() {
  if (!m_pWrittenPrefix || m_szMetalinkTarget[0]) return;
  int64_t frontier = m_iReceivedContentLength;
  if (m_bRandomAccess) {
    // Blocks tile what is missing: below the first byte that a block still
    // lacks, everything is in.
    frontier = m_iContentLength;
    for (const DownloadBlock* b : m_blocks)
      if (MissingBytes(*b) > 0) frontier = std::min(frontier, b->iStart + b->iReceived);
  }
  m_pWrittenPrefix->Report(static_cast<uint64_t>(std::max<int64_t>(frontier, 0)));
}

void DownloadEngine::SetFileSize(uint64_t size) {
  if (m_pWrittenPrefix && !m_szMetalinkTarget[0] && size < m_pWrittenPrefix->Load().frontier)
    m_pWrittenPrefix->Report(size);
  m_hFile.SetSize(size);
}

bool DownloadEngine::AssignBlock(DownloadConnection* connection, const int64_t* predecessorEnd) {
  connection->pBlock = nullptr;
  if (predecessorEnd) {
    for (DownloadBlock* b : m_blocks) {
      if (!(b->bClaimed && b->bActive) && b->iStart == *predecessorEnd + 1) {
        b->bClaimed = 1;
        connection->pBlock = b;
        return true;
      }
    }
  }
  for (DownloadBlock* b : m_blocks) {
    if (!b->bClaimed) {
      b->bClaimed = 1;
      connection->pBlock = b;
      return true;
    }
  }
  DownloadBlock* slot = nullptr;
  for (DownloadBlock& s : m_blockSlots) {
    static const DownloadBlock kZero = {};
    if (memcmp(&s, &kZero, sizeof(s)) == 0) {
      slot = &s;
      break;
    }
  }
  if (!slot || m_blocks.empty()) return false;
  DownloadBlock* large = nullptr;
  int64_t most = 0;
  for (DownloadBlock* b : m_blocks) {
    int64_t missing = MissingBytes(*b);
    // With bounded ranges a block is split only beyond what an open request
    // on it brings: the bytes past the split would come twice, once read
    // by the new block's connection and once read away when the old
    // request is closed. Open-ended requests all run to the end anyway.
    if (m_bBoundedRanges && InFlightEnd(b) >= b->iEnd - missing / 2 + 1) continue;
    if (!large || missing > most) {
      large = b;
      most = missing;
    }
  }
  if (most <= 0 || most <= 262144) return false;
  slot->bClaimed = 1;
  slot->bActive = 0;
  slot->iEnd = large->iEnd;
  large->iEnd -= most / 2;
  slot->iStart = large->iEnd + 1;
  slot->iReceived = 0;
  m_blocks.push_back(slot);
  connection->pBlock = slot;
  return true;
}

int64_t DownloadEngine::InFlightEnd(const DownloadBlock* block) const {
  int64_t end = -1;
  for (const DownloadConnection* c : m_connections) {
    if (c->pBlock != block || !c->hRequest) continue;
    // An answer that was taken carries what it said; one still awaited
    // what was asked for.
    int64_t carried = c->eState >= ConnectionState::StateRead       ? c->iAnswerEnd
                      : c->iRequestedEnd >= 0 ? c->iRequestedEnd
                                              : m_iContentLength - 1;
    if (carried > end) end = carried;
  }
  return end;
}

void DownloadEngine::ReleaseBlock(DownloadConnection* connection) {
  auto it = std::find(m_blocks.begin(), m_blocks.end(), connection->pBlock);
  if (it == m_blocks.end()) return;
  // A connection still waiting for its answer on this block loses it: the
  // slot is cleared and may hold another block soon.
  for (DownloadConnection* other : m_connections)
    if (other->pBlock == *it) other->pBlock = nullptr;
  memset(*it, 0, sizeof(DownloadBlock));
  connection->pBlock = nullptr;
  m_blocks.erase(it);
}

void DownloadEngine::FinishFile() {
  CloseAllConnections();
  if (!m_hFile.IsOpen()) return;
  // Only a segmented download carries a record; a sequential body that
  // happens to end in the marker is data and stays as received.
  if (m_bRandomAccess) StripResumeRecord();
  if (m_bRandomAccess && !m_blocks.empty() &&
      static_cast<uint64_t>(m_iReceivedContentLength) < static_cast<uint64_t>(m_iContentLength))
    WriteResumeRecord();
  if (m_nError == kDownloadErrorTooLarge) {
    // What came before the bound is no part of anything worth keeping.
    SetFileSize(0);
    if (!m_bGivenFile) {
      m_hFile.Close();
      platform::RemoveFile(m_szFilePath);
      return;
    }
  } else if (m_bLastModified) {
    m_hFile.SetWriteTime(m_ftLastModified);
  }
  if (m_bGivenFile) {
    m_hGivenFile = std::move(m_hFile);
    m_bGivenFile = false;
  }
  m_hFile.Close();
}
