// optional_libraries.h: the engine's names for the libraries it opens on first use
// (libs/optional_libraries): libarchive (PPMd), libcrypto (WinZip AES), libbz2, liblzma
// (LZMA and xz) and libzstd.
#pragma once

#include "optional_libraries/optional_libraries.h"

namespace unzip32 {

using optional_libraries::Libarchive;
using optional_libraries::Libbz2;
using optional_libraries::Libcrypto;
using optional_libraries::Liblzma;
using optional_libraries::Libzstd;

using optional_libraries::libarchive;
using optional_libraries::libbz2;
using optional_libraries::libcrypto;
using optional_libraries::liblzma;
using optional_libraries::libzstd;

}  // namespace unzip32
