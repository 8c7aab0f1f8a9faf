// name_scoring.h: how plausible a decoding of an archive's names is as names that people
// write: letters of one script per word, in a sensible case, rather than symbols.
#pragma once

#include <string_view>

namespace archive_names {

// The score of `utf8` (names decoded by one candidate code page, separated by LF); higher
// is more plausible. Only non-ASCII characters count, so scores of different decodings of
// the same bytes compare directly.
double plausibility(std::string_view utf8);

}  // namespace archive_names
