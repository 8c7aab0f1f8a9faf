// sha256.h: the SHA-256 of some bytes in lowercase hex, as the fixtures' manifests give it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::testing {

std::string Sha256Hex(const void *data, size_t size);
inline std::string Sha256Hex(std::string_view bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

}  // namespace zelk::testing
