// joined_volumes.h: a RAR 1.5-4 volume set rewritten as one single-volume archive, for a
// decoder that reads no volume sets.
#pragma once

#include <string>
#include <vector>

namespace unrar {

// Writes the set's entries, each split entry's parts joined into one, behind the first
// volume's main header (its volume flags cleared), into an unnamed temporary file.
// Returns its descriptor, or -1 when a volume cannot be read, a header is damaged or an
// entry goes on past the last volume.
int JoinRar4Volumes(const std::vector<std::string> &volumes);

}  // namespace unrar
