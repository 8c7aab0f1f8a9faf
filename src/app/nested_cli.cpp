// nested_cli.cpp: the unrar and unace dialogs played on the terminal, on their own or as
// the nested step of an extract run.
#include "app/nested_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/command_line.h"
#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/overwrite_choice.h"
#include "backends/rar/mod_unrar.h"
#include "dialogs/nested_kinds.h"
#include "dialogs/unrar_form.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "settings/settings.h"

namespace zelk {

namespace {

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
        for (; printed_ < static_cast<size_t>(list_.ListCount()); ++printed_) {
            // A line's tip (why the archive did not open) is what the window shows on it.
            if (const std::string &tip = list_.LineTip(static_cast<int>(printed_)); !tip.empty())
                std::printf("%s\n", TerminalText(tip).c_str());
            std::printf("%s\n", TerminalText(list_.List(static_cast<int>(printed_))).c_str());
        }
        std::fflush(stdout);
    }

private:
    ListBox &list_;
    size_t printed_ = 0;
};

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
    return dialog.LastExtraction().Whole();
}

}  // namespace

int RunNestedCommand(const CliArguments &arguments) {
    const bool allow_cancel = arguments.Has("--allow-cancel");
    const bool overwrite = arguments.Has("--overwrite");
    namespace fs = std::filesystem;
    std::error_code error;
    const std::string archive = fs::absolute(arguments.operands[0], error).lexically_normal().string();
    const std::string destination = fs::absolute(arguments.operands[1], error).lexically_normal().string();
    if (const std::string problem = FolderProblem(destination, true); !problem.empty())
        return BadFolder(arguments.command, arguments.operands[1], problem);

    ProgramFiles files = FindProgramFiles();
    if (auto program_dir = arguments.Value("--program-dir")) files.settings_folder = files.log_folder = *program_dir;
    TerminalUi ui(files.settings_folder, "", false);
    ui.SetFileFolders(files.log_folder, files.readme_folder);
    // The dialog reads the main window's output folder at its load; here that is DEST.
    FolderList output_folder("iHm_dir_sortie", nullptr, {});
    output_folder.SetPath(destination);
    const NestedKind *kind = FindNestedKind(CliCommandWord(arguments.command));
    std::unique_ptr<ArchiveDialog> dialog;
    if (kind->dialog == "unrar") {
        // The password is never taken from the command line, where other users see it.
        std::string password;
        if (auto password_file = arguments.Value("--password-file")) {
            if (!ReadFirstLine(*password_file, password)) {
                std::fprintf(stderr, "zelk-cli: %s: %s\n", TerminalText(*password_file).c_str(), std::strerror(errno));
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
        dialog = kind->make_dialog(ui, output_folder);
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
    const bool stopped = dialog->LastExtraction().stopped;
    dialog->Unload();
    return stopped ? 130 : whole ? 0 : 1;
}

void PrepareNestedStep(TerminalUi &ui, MainForm &form, bool enabled, NestedStepReport &report) {
    if (!enabled) {
        // This run only: zelk-cli never writes the settings back.
        for (const NestedKind &kind : NestedKinds()) form.MainSettings.*kind.mode = "none";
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
        if (dialog->LastExtraction().stopped) report.stopped = true;
        ui.on_interrupt = std::move(run_interrupt);
        dialog->Unload();
    };
}

}  // namespace zelk
