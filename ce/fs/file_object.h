// What a file HANDLE names: one opening of a host file, with its own access and position,
// reading and writing through the file's shared FileNode.
#pragma once

#include <cstdint>
#include <memory>

#include "ce/handles.h"
#include "file_node.h"

namespace ce::fs {

class FileObject : public KernelObject {
 public:
  FileObject(std::shared_ptr<FileNode> node, std::uint64_t openerId, DWORD access);
  ~FileObject() override;

  // Flushes and gives up this handle's claim on the file; the flush's failure is reported
  // through the last-error code while the caller can still act on it.
  BOOL OnClose() override;
  static constexpr char kFastTag = 0;
  const void* FastTag() const override { return &kFastTag; }

  // Each returns ERROR_SUCCESS or the handset's error code.
  DWORD Close();
  DWORD Read(void* out, std::size_t size, std::size_t& done);
  DWORD Write(const void* in, std::size_t size);
  // Moves the position by `distance` from FILE_BEGIN, FILE_CURRENT or FILE_END; a position
  // before the start is ERROR_NEGATIVE_SEEK and leaves the position alone.
  DWORD Seek(std::int64_t distance, DWORD method, std::uint64_t& position);
  DWORD Size(std::uint64_t& size);
  // Puts what this handle wrote on storage (FlushFileBuffers); needs write access.
  DWORD Flush();
  // Empties the file for every handle on it (CREATE_ALWAYS, TRUNCATE_EXISTING).
  DWORD Truncate();

 private:
  std::shared_ptr<FileNode> node_;
  const std::uint64_t openerId_;
  const DWORD access_;
  FileNode::Cursor cursor_;  // guarded by the node's lock
};

}  // namespace ce::fs
