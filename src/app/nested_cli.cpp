// nested_cli.cpp: the unrar and unace dialogs played on the terminal, on their own or as
// the nested step of an extract run.
#include "app/nested_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/overwrite_choice.h"
#include "backends/rar/mod_unrar.h"
#include "dialogs/unace_form.h"
#include "dialogs/unrar_form.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "settings/settings.h"

namespace zelk {

const char *const kNestedUsage =
    "       zelk-cli [options] unrar ARCHIVE DEST\n"
    "       zelk-cli [options] unace ARCHIVE DEST\n";

const char *const kNestedOptionUsage =
    "      --no-nested        extract: leave a RAR or ACE archive of OUTPUT as it is\n";

namespace {

constexpr const char *kCommandUsage =
    "usage: zelk-cli [options] unrar ARCHIVE DEST\n"
    "       zelk-cli [options] unace ARCHIVE DEST\n"
    "\n"
    "Extracts every entry of one RAR or ACE archive (the first volume of a set) into the\n"
    "folder DEST, printing a line for each entry as it is done, then the result.\n"
    "\n"
    "options:\n"
    "  -c, --allow-cancel     Ctrl-C stops after the current entry\n"
    "  -o, --overwrite        an entry replaces a file of its name in DEST (once it has\n"
    "                         been checked); without it such an entry fails and the file stays\n"
    "      --password-file FILE  unrar: the password of encrypted entries and headers is\n"
    "                         FILE's first line (on a terminal it is asked for otherwise)\n"
    "      --program-dir DIR  look for the archive libraries in DIR first\n"
    "  -h, --help             show this text\n"
    "\n"
    "exit status: 0 something was extracted and no entry failed, 1 otherwise, 2 bad usage,\n"
    "130 stopped by Ctrl-C\n";

int BadUsage(const std::string &why) {
    std::fprintf(stderr, "zelk-cli: %s\n\n%s", why.c_str(), kCommandUsage);
    return 2;
}

// Why `folder` cannot take the extracted entries, or "" when it can. Refused before the
// archive is opened rather than failing every entry on it.
std::string DestinationProblem(const std::string &folder) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such folder" : std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot write into this folder: ") + std::strerror(errno);
    return "";
}

// Prints the dialog's list as the back-end repaints it after each entry, so that an
// entry's line shows once its outcome is known; Flush prints what is left.
class InfoPrinter : public ControlView {
public:
    explicit InfoPrinter(ListBox &list) : list_(list) { list_.AttachView(this); }
    ~InfoPrinter() override { list_.AttachView(nullptr); }
    InfoPrinter(const InfoPrinter &) = delete;
    InfoPrinter &operator=(const InfoPrinter &) = delete;

    void ModelChanged() override {
        if (static_cast<size_t>(list_.ListCount()) < printed_) printed_ = 0;  // cleared
    }
    void RepaintNow() override { Flush(); }
    void Flush() {
        for (; printed_ < static_cast<size_t>(list_.ListCount()); ++printed_)
            std::printf("%s\n", TerminalText(list_.List(static_cast<int>(printed_))).c_str());
        std::fflush(stdout);
    }

private:
    ListBox &list_;
    size_t printed_ = 0;
};

// Whether the dialog's last extraction got every entry out: something extracted, as
// many entries extracted as were met, and the archive read to its end (a header that
// could not be read leaves the entries after it unseen).
bool ExtractedWhole(const ArchiveDialog &dialog) {
    int entries = 0;
    for (const std::string &line : dialog.IhM_info.Lines()) {
        if (line.rfind("processing ", 0) == 0) ++entries;
        if (line.rfind("cannot read the next entry", 0) == 0) return false;
    }
    return dialog.LastResult() > 0 && dialog.LastResult() == entries;
}

// The first line of `path`, without its line end; false when it cannot be read.
bool ReadFirstLine(const std::string &path, std::string &line) {
    FILE *file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    line.clear();
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) line += static_cast<char>(c);
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return !failed;
}

// Clicks the dialog's extract button with `destination`, printing the lines; the dialog
// must be loaded. Returns whether the archive extracted whole.
bool ExtractOnTerminal(ArchiveDialog &dialog, const std::string &destination) {
    InfoPrinter printer(dialog.IhM_info);
    dialog.Ihm_dest.SetText(AddBackslash(destination));
    dialog.IhM_unrar.Click();
    printer.Flush();
    return ExtractedWhole(dialog) && !dialog.LastStopped();
}

}  // namespace

bool IsNestedCommand(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--program-dir" || a == "--password-file") {
            ++i;
            continue;
        }
        if (a == "--") {
            if (++i >= argc) return false;
            a = argv[i];
        } else if (a.size() > 1 && a[0] == '-') {
            continue;
        }
        return a == "unrar" || a == "unace";
    }
    return false;
}

int RunNestedCommand(int argc, char **argv) {
    bool allow_cancel = false;
    bool overwrite = false;
    std::string program_dir;
    std::string password_file;
    bool password_file_given = false;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("%s", kCommandUsage);
            return 0;
        }
        if (a == "-c" || a == "--allow-cancel") {
            allow_cancel = true;
        } else if (a == "-o" || a == "--overwrite") {
            overwrite = true;
        } else if (a == "--program-dir") {
            if (++i >= argc) return BadUsage("--program-dir needs a folder");
            program_dir = argv[i];
        } else if (a == "--password-file") {
            if (++i >= argc) return BadUsage("--password-file needs a file");
            password_file = argv[i];
            password_file_given = true;
        } else if (a == "--") {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return BadUsage("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.size() != 3) return BadUsage(words[0] + " needs an archive and a folder");
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string archive = fs::absolute(words[1], error).lexically_normal().string();
    const std::string destination = fs::absolute(words[2], error).lexically_normal().string();
    if (const std::string problem = DestinationProblem(destination); !problem.empty()) {
        // A path that cannot serve is one line: the whole help would hide the reason.
        std::fprintf(stderr, "zelk-cli: %s: %s\n", TerminalText(words[2]).c_str(), problem.c_str());
        return 2;
    }

    ProgramFiles files = FindProgramFiles();
    if (!program_dir.empty()) files.settings_folder = files.log_folder = program_dir;
    TerminalUi ui(files.settings_folder, "", false);
    ui.SetFileFolders(files.log_folder, files.readme_folder);
    // The dialog reads the main window's output folder at its load; here that is DEST.
    FolderList output_folder("iHm_dir_sortie", nullptr, {});
    output_folder.SetPath(destination);
    std::unique_ptr<ArchiveDialog> dialog;
    if (words[0] == "unrar") {
        // The password is never taken from the command line, where other users see it.
        std::string password;
        if (password_file_given) {
            if (!ReadFirstLine(password_file, password)) {
                std::fprintf(stderr, "zelk-cli: %s: %s\n", TerminalText(password_file).c_str(), std::strerror(errno));
                return 2;
            }
        } else if (::isatty(STDIN_FILENO) && RarNeedsPassword(archive, ui)) {
            // Asked once, before the extraction, for an archive that needs it.
            const std::string name = archive.substr(archive.find_last_of('/') + 1);
            TerminalUi asker(files.settings_folder, "", /*interactive=*/true);
            password = asker.InputBox("Please Enter The Password!\r\n" + name, "", "", /*secret=*/true);
        }
        auto unrar = std::make_unique<UnrarForm>(ui, output_folder);
        unrar->SetPassword(password);
        dialog = std::move(unrar);
    } else {
        if (password_file_given) return BadUsage("--password-file is for unrar");
        dialog = std::make_unique<UnaceForm>(ui, output_folder);
    }
    dialog->EnsureLoaded();
    dialog->iHm_source.SetText(archive);
    OverwriteExisting = overwrite ? -1 : 0;
    TerminalUi::CatchInterrupt(allow_cancel, /*writes_log=*/false);
    if (allow_cancel) {
        AllowCancel = -1;
        // The signal handler has already said that the program stops after this step.
        ui.on_interrupt = [&] { dialog->ihm_cancel.Click(); };
    }
    const bool whole = ExtractOnTerminal(*dialog, destination);
    const bool stopped = dialog->LastStopped();
    dialog->Unload();
    return stopped ? 130 : whole ? 0 : 1;
}

void PrepareNestedStep(TerminalUi &ui, MainForm &form, bool enabled, NestedStepReport &report) {
    if (!enabled) {
        // This run only: zelk-cli never writes the settings back.
        form.MainSettings.internal_rar = "none";
        form.MainSettings.internal_ace = "none";
        return;
    }
    ui.show_modal = [&ui, &form, &report](Form &shown) {
        auto *dialog = dynamic_cast<ArchiveDialog *>(&shown);
        if (!dialog) return;
        if (ui.before_output) ui.before_output();
        dialog->EnsureLoaded();
        std::printf("%s %s\n", dialog->Name().c_str(), TerminalText(dialog->iHm_source.Text()).c_str());
        std::fflush(stdout);
        // Ctrl-C now stops this extraction, not the run that has already ended (clicking
        // the action button would start another).
        std::function<void()> run_interrupt = std::move(ui.on_interrupt);
        if (run_interrupt) {
            ui.on_interrupt = [dialog] { dialog->ihm_cancel.Click(); };
        }
        if (!ExtractOnTerminal(*dialog, form.OutputPath)) report.failed = true;
        if (dialog->LastStopped()) report.stopped = true;
        ui.on_interrupt = std::move(run_interrupt);
        dialog->Unload();
    };
}

}  // namespace zelk
