// output_file.h: one entry written through the shared safe output: no link followed inside
// the entry's own path, no name until the data checks, an existing file replaced only when
// the archive was opened to replace.
#pragma once

#include <cstdint>
#include <string>

#include "output_sink.h"
#include "safe_output/output.h"
#include "status.h"

namespace unace {

// `destination` is the path the caller asked for; when it ends with the entry's name
// (`entry_name`, '/'-separated), the part before it is the caller's folder (created as
// given, links and all) and every folder of the entry's name below it is created or
// entered without following a link. Otherwise only the last part of `destination` is
// treated that way. `tree` keeps the folders open from one entry to the next.
class OutputFile : public OutputSink {
public:
    explicit OutputFile(safe_output::FolderTree &tree) : tree_(tree) {}
    ~OutputFile() override { Discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // ACE_ERROR_LINK, ACE_ERROR_WRITE, ACE_ERROR_NAME_TOO_LONG, ACE_ERROR_BAD_ARGUMENT.
    Status Create(const std::string &destination, const std::string &entry_name);
    Status Write(const uint8_t *data, size_t size) override;
    // Gives the file its time (DOS time, 0 for none) and its final name; with `replace`
    // false an existing one is kept (ACE_ERROR_EXISTS).
    Status Commit(uint32_t dos_time, bool replace);
    void Discard() { file_.Discard(); }

private:
    safe_output::FolderTree &tree_;
    safe_output::PendingFile file_;
    std::string leaf_;
};

// Creates the folder of a folder entry, with the same rules. An existing folder is fine.
Status CreateEntryFolder(safe_output::FolderTree &tree, const std::string &destination, const std::string &entry_name);

}  // namespace unace
