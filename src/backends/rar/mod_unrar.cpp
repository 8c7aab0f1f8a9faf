// mod_unrar.cpp: the RAR back-end's one operation.
#include "backends/rar/mod_unrar.h"

#include <cstring>

#include "backends/rar/rar_library.h"
#include "settings/program_values.h"

namespace zelk {

int16_t ExtractRar(const std::string &archive, const std::string &destination,
                   const std::string &password, ListBox &IhM_info, Ui &ui, const bool *stop,
                   int32_t *open_result) {
    if (open_result) *open_result = 0;
    const RarLibrary *rar = GetRarLibrary(ui);
    if (!rar) return -1;

    RarOpenRecord open{};
    open.archive_name = archive.c_str();
    open.open_mode = 1;
    RarHandle handle = rar->RAROpenArchive(&open);
    // Not closed: the library gave no archive to close.
    if (open.open_result != 0) {
        if (open_result) *open_result = static_cast<int32_t>(open.open_result);
        return -1;
    }

    if (!password.empty()) rar->RARSetPassword(handle, password.c_str());

    int16_t count = 0;
    // One record for the whole archive, as the library left it after each read.
    RarHeaderRecord header{};
    int32_t read = rar->RARReadHeader(handle, &header);
    while (read == 0) {
        std::string name(header.file_name, strnlen(header.file_name, sizeof header.file_name));
        std::string line = "processing " + name;
        IhM_info.AddItem(line);
        int line_index = IhM_info.ListCount() - 1;

        std::string dest_name = destination + name;
        int32_t result = rar->RARProcessFile(handle, RAR_EXTRACT, "", dest_name.c_str());
        if (result == 0) {
            // Past 32767 the count stays there rather than wrapping to a negative result.
            if (count < INT16_MAX) ++count;
        } else {
            IhM_info.SetList(line_index, line + "  (" + RarFailureReason(result) + ")");
        }

        // Line count - 2 exists only once something was extracted; before that the
        // selection is left as it is.
        if (count != 0 && count % 10 == 0) IhM_info.SetListIndex(count - 2);
        if (AllowCancel == -1) ui.DoEvents();
        IhM_info.Refresh();
        if (stop && *stop) break;
        read = rar->RARReadHeader(handle, &header);
    }
    rar->RARCloseArchive(handle);
    return count;
}

}  // namespace zelk
