// archive_dialog.cpp: the load, the pickers, the destination check and the extract and
// Cancel buttons that the unrar and unace dialogs share.
#include "dialogs/archive_dialog.h"

#include <sys/stat.h>

#include "dialogs/browse.h"
#include "settings/program_values.h"
#include "settings/settings.h"
#include "toolkit/folder_listing.h"

namespace zelk {

ArchiveDialog::ArchiveDialog(Ui &ui, const FolderList &output_folder, Kind kind)
    : Form(kind.name, {1500, 1500, 5460, 4920}, kind.caption,
           {.fixed = true, .maximize_box = false, .minimize_box = false, .dialog = true}),
      Frame1("Frame1", this, {120, 120, 5100, 660}, "From"),
      iHm_source("iHm_source", &Frame1, {120, 270, 4335, 285}),
      ihm_Location1("ihm_Location1", &Frame1, {4560, 270, 420, 285}, "..."),
      Frame2("Frame2", this, {120, 840, 5100, 660}, "To"),
      Ihm_dest("Ihm_dest", &Frame2, {120, 270, 4335, 285}),
      IhM_location2("IhM_location2", &Frame2, {4560, 270, 420, 285}, "..."),
      Info("Info", this, {120, 1560, 5100, 2400}, "Info(s)"),
      IhM_info("IhM_info", &Info, {120, 270, 4860, 2010}),
      IhM_unrar("IhM_unrar", this, {120, 4080, 1215, 375}, kind.button_caption),
      ihm_cancel("ihm_cancel", this, {4005, 4080, 1215, 375}, "Cancel"),
      ui_(ui),
      output_folder_(output_folder),
      kind_(std::move(kind)) {
    ihm_Location1.SetToolTip("Pick the archive");
    IhM_location2.SetToolTip("Pick the folder to extract into");
    Register({&Frame1, &iHm_source, &ihm_Location1, &Frame2, &Ihm_dest, &IhM_location2, &Info, &IhM_info, &IhM_unrar,
              &ihm_cancel});
    ihm_Location1.on_click = [this] { PickSource(); };
    IhM_location2.on_click = [this] { PickDestination(); };
    IhM_unrar.on_click = [this] { ExtractClick(); };
    ihm_cancel.on_click = [this] { CancelClick(); };
    SetKeyButtons(&IhM_unrar, &ihm_cancel);
}

void ArchiveDialog::OnLoad() {
    // Every opening starts afresh (the unload has emptied the controls): not even the
    // file-open dialog offers a pick of an earlier opening.
    CommonDialog1 = FileOpenDialog{};
    stop_requested_ = false;
    close_after_extraction_ = false;
    last_result_ = 0;

    const std::string folder = AddBackslash(output_folder_.Path());
    FolderListing listing;
    iHm_source.SetText(folder + listing.First(folder + kind_.pattern, FolderListing::Kinds::kFiles));
    BrowseResult.clear();
}

void ArchiveDialog::PickSource() {
    CommonDialog1.flags = FileOpenDialog::kHideReadOnly;
    CommonDialog1.filter = kind_.filter;
    ui_.ShowFileOpen(CommonDialog1);
    iHm_source.SetText(CommonDialog1.file_name);
}

void ArchiveDialog::PickDestination() {
    if (SameDir == -1) {
        // The picker opens on the source archive's folder. A source that matches nothing
        // is taken whole; one that names a folder or is a pattern gives the folder part.
        const std::string &source = iHm_source.Text();
        FolderListing listing;
        const std::string found = listing.First(source, FolderListing::Kinds::kFiles);
        if (found.empty()) {
            BrowseStart = source;
        } else if (found.size() <= source.size() &&
                   FolderListing::Matches(source.substr(source.size() - found.size()), found)) {
            BrowseStart = source.substr(0, source.size() - found.size());
        } else {
            const size_t slash = source.rfind('/');
            BrowseStart = slash == std::string::npos ? source : source.substr(0, slash + 1);
        }
    }
    ShowBrowse(ui_);
    Ihm_dest.SetText(BrowseResult);
}

void ArchiveDialog::ExtractClick() {
    // Reached again through the events handled between two entries: no extraction
    // starts inside another.
    if (extracting_) return;
    IhM_info.Clear();

    // An existing folder, given with its trailing '/': the entries' names are appended
    // to it as they are, so anything else would put them beside the folder.
    const std::string destination = Ihm_dest.Text();
    FolderListing listing;
    if (destination.empty() || listing.First(destination, FolderListing::Kinds::kFilesAndFolders) != ".") {
        ui_.MsgBox("looks like a field is empty", kCritical, "error");
        return;
    }

    // A FIFO or a device given as the archive would hold the library's open (or its
    // reads) for ever: refused before it is opened. A missing file or a folder (the
    // dialog offers the output folder itself when it holds no archive) is the library's
    // to refuse.
    if (struct stat info;
        ::stat(iHm_source.Text().c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        IhM_info.AddItem("not opened: not a regular file");
        last_result_ = 0;  // nothing extracted
        ShowResult(last_result_);
        return;
    }

    extracting_ = true;
    stop_requested_ = false;
    IhM_unrar.SetEnabled(false);
    int32_t open_result = 0;
    last_extraction_ = ExtractionOutcome{};
    last_extraction_.archive = iHm_source.Text();
    last_extraction_.kind = kind_.name == "unrar" ? "rar" : "ace";
    last_result_ = RunBackEnd(iHm_source.Text(), destination, &stop_requested_, &open_result, last_extraction_);
    last_extraction_.stopped = stop_requested_;
    if (open_result != 0) last_extraction_.open_reason = OpenFailure(open_result);
    IhM_unrar.SetEnabled(true);
    extracting_ = false;
    if (stop_requested_) IhM_info.AddItem("stopped by Cancel");
    ShowResult(last_result_);
    // The list keeps the dialog's one result line; why an archive was not even opened
    // shows in that line's tip, and a result without an entry extracted in the error colour.
    const int result_line = IhM_info.ListCount() - 1;
    if (open_result != 0) IhM_info.SetLineTip(result_line, "not opened: " + OpenFailure(open_result));
    if (last_result_ <= 0) IhM_info.MarkFailed(result_line);

    if (close_after_extraction_) {
        close_after_extraction_ = false;
        RequestClose();
    }
}

void ArchiveDialog::CancelClick() {
    if (extracting_) {
        // Stops after the entry under way; the dialog stays to show what was done.
        stop_requested_ = true;
        return;
    }
    RequestClose();
}

bool ArchiveDialog::QueryClose() {
    if (!extracting_) return true;
    stop_requested_ = true;
    close_after_extraction_ = true;
    return false;
}

}  // namespace zelk
