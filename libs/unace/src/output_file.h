// output_file.h: writing one entry safely: no link followed inside the entry's own path,
// a temporary name until the data checks, never an existing file replaced.
#pragma once

#include <cstdint>
#include <string>

#include "output_sink.h"
#include "status.h"

namespace unace {

// `destination` is the path the caller asked for; when it ends with the entry's name
// (`entry_name`, '/'-separated), the part before it is the caller's folder (created as
// given, links and all) and every folder of the entry's name below it is created or
// entered without following a link. Otherwise only the last part of `destination` is
// treated that way.
class OutputFile : public OutputSink {
public:
    OutputFile() = default;
    ~OutputFile() override { Discard(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // ACE_ERROR_EXISTS, ACE_ERROR_LINK, ACE_ERROR_WRITE, ACE_ERROR_BAD_ARGUMENT.
    Status Create(const std::string &destination, const std::string &entry_name);
    Status Write(const uint8_t *data, size_t size) override;
    // Gives the file its time (DOS time, 0 for none) and its final name.
    Status Commit(uint32_t dos_time);
    // Removes the temporary file; nothing happens after Commit.
    void Discard();

private:
    int folder_ = -1;
    int file_ = -1;
    std::string final_name_, temporary_name_;
};

// Creates the folder of a folder entry, with the same rules. An existing folder is fine.
Status CreateEntryFolder(const std::string &destination, const std::string &entry_name);

}  // namespace unace
