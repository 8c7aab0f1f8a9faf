// archive.h: one open archive: its entries in order, each skipped, tested or extracted once.
#pragma once

#include <optional>
#include <string>

#include "archive_names.h"
#include "cipher.h"
#include "headers.h"
#include "output_sink.h"
#include "safe_output/output.h"
#include "history.h"
#include "status.h"
#include "unace.h"
#include "volume_set.h"

namespace unace {

class Archive {
public:
    Archive() : data_(volumes_) {}

    // Opens the first volume, and reads every entry's header once to choose the code page
    // of the names. `replace_existing`: extracted entries replace what exists at their names.
    Status Open(const std::string &path, bool replace_existing);
    void SetPassword(const char *password);
    Status ReadHeader(AceHeaderRecord &record);
    Status ProcessFile(int32_t operation, const char *destination);

private:
    // Decodes the current entry into `out` (or only checks it when `out` is null) and
    // checks its CRC-32.
    Status DecodeCurrent(OutputSink *out);
    // Passes over the current entry; a solid archive still needs it decoded.
    Status PassOver();
    Status ReadNextEntry();
    // After the entry's decoding: whatever of its data is left is skipped, and a failure
    // there (the position in the archive is lost) ends the archive.
    Status FinishData();

    VolumeSet volumes_;
    EntryData data_;
    History history_;
    std::optional<Blowfish> cipher_;

    bool replace_existing_ = false;
    safe_output::FolderTree folders_;  // the destination folder of the last extracted entry

    archive_names::CodePage code_page_ = archive_names::CodePage::cp437();
    FileHeader entry_;
    std::string entry_name_;  // '/'-separated
    bool pending_ = false;    // a header was read and its entry not yet processed
    bool solid_broken_ = false;
    Status fatal_ = ACE_OK;  // once set, no further entry can be read
};

}  // namespace unace
