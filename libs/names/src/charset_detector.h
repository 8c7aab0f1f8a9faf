// charset_detector.h: libuchardet's verdict on a text, the library opened on first use.
#pragma once

#include <string>
#include <string_view>

namespace archive_names {

// libuchardet's name for the text's character set, or "" when it has none or the library
// cannot be opened.
std::string DetectCharset(std::string_view text);

}  // namespace archive_names
