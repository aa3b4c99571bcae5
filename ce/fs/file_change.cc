#include "file_change.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host_error.h"

namespace ce::fs {

void FileChange::NoteName(const std::string& folderKey, const std::string& name, bool added) {
  records_.index.NoteChange(folderKey, name, added, records_.changes.CountNameChange());
}

int FileChange::CreateFile(const ResolvedPath& at, int flags) {
  const int fd = openat(at.folder.get(), at.name.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return fd;
  NoteName(at.folderKey(), at.name, true);
  records_.unsynced.Made(at.folder, at.name, false);
  return fd;
}

DWORD FileChange::RemoveFile(const ResolvedPath& at) {
  UnsyncedChanges::Pending removal = records_.unsynced.Removal(at.folder, at.name);
  if (unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) return Win32ErrorOfErrno(errno);
  NoteName(at.folderKey(), at.name, false);
  records_.unsynced.Done(std::move(removal));
  records_.attributes.Forget(at.key);
  return ERROR_SUCCESS;
}

DWORD FileChange::Rename(const ResolvedPath& source, const ResolvedPath& target,
                         const std::string& name, const std::string& key, bool replacing) {
  // Without replacing, the host must not replace either: a name made by the host after the
  // look stays.
  UnsyncedChanges::Pending rename = records_.unsynced.Rename(
      source.folder, source.name, target.folder, name, source.isDirectory, replacing);
  if (renameat2(source.folder.get(), source.name.c_str(), target.folder.get(), name.c_str(),
                replacing ? 0 : RENAME_NOREPLACE) != 0)
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorOfErrno(errno);
  records_.unsynced.Done(std::move(rename));
  NoteName(source.folderKey(), source.name, false);
  if (!replacing) NoteName(ParentKey(key), name, true);
  if (source.isDirectory) {
    records_.index.ForgetTree(source.key);
    records_.index.ForgetTree(key);
  }
  if (!records_.attributes.Move(source.key, key))
    std::fprintf(stderr, "ce: the attributes of \"%s\" stayed behind at its move\n",
                 source.key.c_str());
  return ERROR_SUCCESS;
}

DWORD FileChange::MakeFolder(const ResolvedPath& at) {
  if (mkdirat(at.folder.get(), at.name.c_str(), 0777) != 0) return Win32ErrorOfErrno(errno);
  NoteName(at.folderKey(), at.name, true);
  records_.unsynced.Made(at.folder, at.name, true);
  records_.attributes.Forget(at.key);  // whatever an earlier folder of that name left
  return ERROR_SUCCESS;
}

DWORD FileChange::RemoveFolder(const ResolvedPath& at) {
  if (unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32ErrorOfErrno(errno);
  NoteName(at.folderKey(), at.name, false);
  records_.unsynced.RemovedFolder(at.folder, at.name, {at.status.st_dev, at.status.st_ino});
  records_.index.ForgetTree(at.key);
  records_.attributes.Forget(at.key);
  return ERROR_SUCCESS;
}

bool FileChange::SetAttributes(const ResolvedPath& at, DWORD bits) {
  return at.isDirectory ? records_.attributes.Set(at.key, bits)
                        : records_.attributes.SetFileBits(at.key, bits);
}

}  // namespace ce::fs
