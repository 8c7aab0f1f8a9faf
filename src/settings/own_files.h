// own_files.h: opening the program's own files, zelk.ini and log.txt.
//
// Whatever sits under their names must neither hang the program nor be destroyed by it:
// a FIFO does not block the open, a link is not followed for writing, and anything that is
// not a regular file is refused, with a reason that a message can show.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace zelk {

// Opens `path` for reading; a link is followed. Returns the descriptor, or -1 with `why`
// set, and errno kept (ENOENT when there is no such file).
int OpenOwnFileForReading(const std::string &path, std::string &why);

// Reads the whole of `path`, opened as above. False with `why` set and errno kept when it
// could not (ENOENT when there is no such file).
bool ReadOwnFile(const std::string &path, std::string &text, std::string &why);

// Opens `path` for writing, created when absent and emptied, never through a link. A file
// with content is replaced by a new, empty one with its owner and mode (renamed over it),
// or, where that cannot be made, emptied in place. Returns the descriptor, or -1 with `why`
// set.
int CreateOwnFileForWriting(const std::string &path, std::string &why);

// Replaces the file `path` names with `bytes`, whole or not at all: written to a temporary
// file beside it, flushed to disk and renamed over it, so a reader (or a crash) sees the
// old file or the new, never a part. The one rule for every file the program replaces:
// a link is followed, so a linked file stays linked and its target is replaced; anything
// that is not a regular file, and a read-only file, is refused; an existing file keeps its
// owner and mode, a new one gets `new_file_mode` less the umask. False with `why` set when
// the file was not replaced (the temporary file is then removed).
bool ReplaceFileWhole(const std::string &path, std::string_view bytes, mode_t new_file_mode, std::string &why);

// Writes all of `text`. False with errno set when it could not.
bool WriteAll(int fd, std::string_view text);

}  // namespace zelk
