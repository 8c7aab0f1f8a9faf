// archive_dialog.h: the window that the unrar and unace dialogs share: an archive, a
// destination folder, the list of what the extraction did, and the extract and Cancel
// buttons. Each dialog gives its caption, its archive pattern and its extraction.
#pragma once

#include <cstdint>
#include <string>

#include "backends/run_outcome.h"
#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace zelk {

class ArchiveDialog : public Form {
public:
    // What tells the two dialogs apart.
    struct Kind {
        std::string name;            // the form's name: "unrar", "unace"
        std::string caption;         // "Unrar", "unace"
        std::string pattern;         // the archives of the output folder: "*.rar"
        std::string filter;          // the file-open dialog's filter
        std::string button_caption;  // "Unrar", "Unace"
    };

    // `output_folder` is the main window's output folder list, read at each load.
    ArchiveDialog(Ui &ui, const FolderList &output_folder, Kind kind);

    // Layout, from top to bottom.
    Frame Frame1;
    TextBox iHm_source;
    CommandButton ihm_Location1;
    Frame Frame2;
    TextBox Ihm_dest;
    CommandButton IhM_location2;
    Frame Info;
    ListBox IhM_info;
    CommandButton IhM_unrar;
    CommandButton ihm_cancel;
    FileOpenDialog CommonDialog1;

    bool Extracting() const { return extracting_; }
    // The back-end's result of the last extraction since the dialog was loaded: the
    // entries extracted, or -1 for a RAR archive that did not open; 0 before any.
    int LastResult() const { return last_result_; }
    // Whether Cancel stopped the last extraction before its end.
    bool LastStopped() const { return stop_requested_; }
    // What the last extraction did, entry by entry.
    const ExtractionOutcome &LastExtraction() const { return last_extraction_; }
    // The close box during an extraction stops it after the current entry; the dialog
    // closes once it has stopped.
    bool QueryClose() override;

protected:
    void OnLoad() override;

    // Extracts `source` into `destination` through the back-end, which adds the entries'
    // lines to IhM_info and stops after the entry during which *stop became true; returns
    // the back-end's result, and the library's reason when the archive did not open.
    virtual int RunBackEnd(const std::string &source, const std::string &destination, const bool *stop,
                           int32_t *open_result, ExtractionOutcome &outcome) = 0;
    // Why the library did not open the archive, from its open result.
    virtual std::string OpenFailure(int32_t open_result) const = 0;
    // Adds the line that tells the back-end's result.
    virtual void ShowResult(int result) = 0;

    Ui &ui_;

private:
    void PickSource();
    void PickDestination();
    void ExtractClick();
    void CancelClick();

    const FolderList &output_folder_;
    Kind kind_;
    bool extracting_ = false;
    int last_result_ = 0;
    ExtractionOutcome last_extraction_;
    bool stop_requested_ = false;
    bool close_after_extraction_ = false;
};

}  // namespace zelk
