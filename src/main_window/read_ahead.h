// read_ahead.h: the next archive of a run brought into the page cache while this one is decoded.
#pragma once

#include <string>

namespace zelk {

// Asks the kernel to start reading the file at `path` into the page cache and returns
// without waiting: on a cold cache the next archive's reads then overlap the current
// archive's decoding instead of following it. Anything but a readable regular file is
// left alone, silently: this is only a hint.
void ReadAhead(const std::string &path);

}  // namespace zelk
