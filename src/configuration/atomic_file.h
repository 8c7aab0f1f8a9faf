// atomic_file.h: the folders of the files the configuration writes; the files themselves
// are replaced whole by ReplaceFileWhole (settings/own_files.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace zelk {

// Makes `folder` and the folders above it that are missing.
bool MakeFolders(const std::string &folder, mode_t mode = 0700);

}  // namespace zelk
