/*
 * Translates errno values to last-error codes and back with two stateless switches. They are not
 * inverses, since several errno values share one code: EROFS becomes ERROR_ACCESS_DENIED, which
 * comes back as EACCES.
 */
#include "host_error.h"

#include <cerrno>

#include "ce/files.h"

namespace ce::fs {

DWORD Win32ErrorOfErrno(int hostErrno) {
  switch (hostErrno) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symbolic link where none may be followed
    case EBUSY:
    case EINVAL:
    case EXDEV: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    // An errno without a case of its own still reads as a failure, never as ERROR_SUCCESS.
    default: return ERROR_ACCESS_DENIED;
  }
}

int ErrnoOfWin32Error(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    // ENOTDIR does not survive a round trip: it goes out as ERROR_PATH_NOT_FOUND and returns as
    // ENOENT.
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    // Codes with no case end here, even one made above: ENOTEMPTY gives ERROR_DIR_NOT_EMPTY, which
    // returns as EINVAL.
    default: return EINVAL;
  }
}

}  // namespace ce::fs
