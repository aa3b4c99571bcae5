// The reader's messages to the user.
#include <zlib.h>

#include "ce/window.h"
#include "zip/unzip_file.h"

void CUnzipFile::ReportZipError() { MessageBoxW(nullptr, u"Extract error", u"Error", MB_OK); }

void CUnzipFile::ReportZlibResult(int result) {
  if (result != Z_OK && result != Z_NEED_DICT) ReportZipError();
}
