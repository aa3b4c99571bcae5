// Whether an entry's name keeps its file inside the package's folder.
#pragma once

#include "ce/types.h"

// TRUE when `name`, appended to a folder, names a file inside that folder: it is not empty,
// holds no drive or stream colon, does not start with a separator ("\" or "/"), and none of
// its components climbs out: ".." or, since the handset trims trailing dots and spaces from
// path components, any component of dots and spaces alone with two dots or more.
BOOL IsNameInsideFolder(LPCWSTR name);
