// atomic_file.h: files written whole or not at all.
#pragma once

#include <sys/types.h>

#include <string>

namespace zelk {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk, gives it `mode`
// and renames it into place: a reader sees the old file or the new, never a part. The
// temporary file is removed when a step fails. False when the file was not replaced.
bool WriteFileAtomically(const std::string &path, const std::string &bytes, mode_t mode);

// Makes `folder` and the folders above it that are missing.
bool MakeFolders(const std::string &folder, mode_t mode = 0700);

}  // namespace zelk
