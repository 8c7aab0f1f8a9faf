// zelk_cli_main.cpp: the terminal front-end: the main window's run, driven from a shell.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_names.h"
#include "app/check_command.h"
#include "app/nested_cli.h"
#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "backends/zip/mod_unzip.h"
#include "main_window/main_form.h"
#include "settings/program_values.h"

namespace {

const std::string kUsage =
    std::string(
        "usage: zelk-cli [options] test FOLDER\n"
        "       zelk-cli [options] extract FOLDER OUTPUT\n"
        "       zelk-cli check FOLDER [--count N] [--mask MASK]   (zelk-cli check --help)\n") +
    zelk::kNestedUsage +
    "\n"
    "Tests, or extracts into OUTPUT, every zip archive of FOLDER, one after the other,\n"
    "and writes everything the zip engine reported to log.txt (see files below).\n"
    "Each archive is printed with its result; the last line sums the run up. After an\n"
    "extract run without errors, the first RAR and ACE archive of OUTPUT is handed on as\n"
    "zelk.ini says: \"internal\" extracts it into OUTPUT, \"winrar\"/\"winace\" start the program.\n"
    "unrar and unace extract one archive into DEST, a line for each entry.\n"
    "\n"
    "options:\n"
    "  -o, --overwrite        replace existing files without asking\n"
    "  -k, --keep-folders     re-create the folders stored in the archives\n"
    "  -c, --allow-cancel     Ctrl-C stops the run after the current archive\n"
    "      --names CODEPAGE   code page of member names that do not state theirs: auto\n"
    "                         (what each archive's names show; the default) or a name such\n"
    "                         as CP437, CP866, KOI8-R, CP1251, SHIFT_JIS (names= in zelk.ini)\n" +
    zelk::kNestedOptionUsage +
    "      --program-dir DIR  keep zelk.ini and log.txt in DIR\n"
    "      --version          show the version\n"
    "  -h, --help             show this text\n"
    "\n"
    "Questions (a password, whether to replace a file) are asked on the terminal; without\n"
    "one zelk-cli answers safely: no password, keep the existing file, and sums the\n"
    "answers up in one line at the end.\n"
    "\n"
    "files: zelk.ini and log.txt beside the program when its folder can be written (a\n"
    "portable copy), else $XDG_CONFIG_HOME/zelk/zelk.ini and $XDG_STATE_HOME/zelk/log.txt\n"
    "(by default ~/.config/zelk/ and ~/.local/state/zelk/).\n"
    "\n"
    "Ctrl-C ends zelk-cli at once; with -c the run stops after the current archive and\n"
    "says how far it got. Either way log.txt holds the archives done.\n"
    "\n"
    "exit status: 0 no archive failed, 1 some archive (or the nested one) failed, 2 bad\n"
    "usage or a folder that cannot be used, 130 stopped by Ctrl-C\n";

struct Options {
    bool extract = false;
    bool overwrite = false;
    bool keep_folders = false;
    bool allow_cancel = false;
    bool nested = true;
    std::string folder;
    std::string output;
    std::string program_dir;
    std::string names;  // empty: as zelk.ini says
};

int BadUsage(const std::string &why) {
    std::fprintf(stderr, "zelk-cli: %s\n\n%s", why.c_str(), kUsage.c_str());
    return 2;
}

// A folder named on the command line that cannot serve: one line, not the whole help.
int BadFolder(const std::string &folder, const std::string &why) {
    std::fprintf(stderr, "zelk-cli: %s: %s\n", zelk::TerminalText(folder).c_str(), why.c_str());
    return 2;
}

// Why `folder` cannot be the input or the output folder, or "" when it can.
std::string FolderProblem(const std::string &folder, bool written) {
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? "no such folder" : std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    // Refused once here rather than failing every archive of the run on it, or finding
    // no archive in a folder that cannot be listed.
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return std::string("cannot read this folder: ") + std::strerror(errno);
    if (written && ::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("cannot write into this folder: ") + std::strerror(errno);
    return "";
}

// Fills `options`; returns -1 to go on, else the exit status.
int ParseArguments(int argc, char **argv, Options &options) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("%s", kUsage.c_str());
            return 0;
        }
        if (a == "--version") {
            std::printf("zelk-cli %s\n", ZELK_VERSION);
            return 0;
        }
        if (a == "-o" || a == "--overwrite")
            options.overwrite = true;
        else if (a == "-k" || a == "--keep-folders")
            options.keep_folders = true;
        else if (a == "-c" || a == "--allow-cancel")
            options.allow_cancel = true;
        else if (a == "--no-nested")
            options.nested = false;
        else if (a == "--program-dir") {
            if (++i >= argc) return BadUsage("--program-dir needs a folder");
            options.program_dir = argv[i];
        } else if (a == "--names") {
            if (++i >= argc) return BadUsage("--names needs a code page");
            options.names = argv[i];
            if (options.names.empty() || !archive_names::is_valid_setting(options.names))
                return BadUsage("--names: unknown code page " + options.names);
        } else if (a == "--") {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return BadUsage("unknown option " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.empty()) return BadUsage("say test or extract");
    if (words[0] == "test" && words.size() == 2) {
        options.folder = words[1];
    } else if (words[0] == "extract" && words.size() == 3) {
        options.extract = true;
        options.folder = words[1];
        options.output = words[2];
    } else {
        return BadUsage(words[0] == "test" || words[0] == "extract" ? "wrong number of folders"
                                                                    : "unknown command " + words[0]);
    }
    if (std::string why = FolderProblem(options.folder, false); !why.empty()) return BadFolder(options.folder, why);
    if (options.extract) {
        if (std::string why = FolderProblem(options.output, true); !why.empty()) return BadFolder(options.output, why);
    }
    return -1;
}

std::string Clock(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Shows each archive's result as it comes, and a progress bar on a terminal where the
// window shows its caption.
class RunReport {
public:
    explicit RunReport(bool bar) : bar_(bar), start_(std::chrono::steady_clock::now()) {
        for (int i = 1; i <= zelk::ArchiveCount; ++i) {
            std::error_code error;
            auto size = std::filesystem::file_size(zelk::InputPath + zelk::ArchiveNames[static_cast<size_t>(i)], error);
            total_ += error ? 0 : static_cast<double>(size);
        }
    }
    void ArchiveDone(const zelk::RunOutcome &run, const zelk::ArchiveOutcome &archive) {
        ClearBar();
        std::printf("%s  %s\n", zelk::TerminalText(archive.name).c_str(), archive.ResultText().c_str());
        std::fflush(stdout);
        done_ += static_cast<double>(archive.archive_bytes);
        DrawBar(run.done, run.archive_count);
    }
    void ClearBar() {
        if (bar_ && bar_shown_) {
            std::fprintf(stderr, "\r\033[K");
            bar_shown_ = false;
        }
    }

private:
    void DrawBar(int index, int count) {
        if (!bar_) return;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        double rate = seconds > 0 ? done_ / seconds : 0;
        int percent = count ? (index * 200 + count) / (2 * count) : 100;
        constexpr int kWidth = 24;
        int filled = percent * kWidth / 100;
        std::string bar(static_cast<size_t>(filled), '=');
        bar.resize(kWidth, ' ');
        std::string left = rate > 0 ? Clock((total_ - done_) / rate) + " left" : "";
        std::fprintf(stderr, "\r[%s] archive %d of %d  %3d%%  %.1f MB/s  %s", bar.c_str(), index, count, percent,
                     rate / 1e6, left.c_str());
        std::fflush(stderr);
        bar_shown_ = true;
    }

    bool bar_;
    std::chrono::steady_clock::time_point start_;
    double total_ = 0, done_ = 0;
    bool bar_shown_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    if (zelk::IsCheckCommand(argc, argv)) return zelk::RunCheckCommand(argc, argv);
    if (zelk::IsNestedCommand(argc, argv)) return zelk::RunNestedCommand(argc, argv);
    Options options;
    if (int status = ParseArguments(argc, argv, options); status >= 0) return status;

    zelk::ProgramFiles files = zelk::FindProgramFiles();
    if (!options.program_dir.empty()) files.settings_folder = files.log_folder = options.program_dir;
    bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    std::string folder = std::filesystem::absolute(options.folder).lexically_normal().string();
    zelk::TerminalUi ui(files.settings_folder, folder, interactive);
    ui.SetFileFolders(files.log_folder, files.readme_folder);
    zelk::MainForm form(ui);
    zelk::NestedStepReport nested_report;
    try {
        form.EnsureLoaded();
        // This run's options, as ticks; the terminal front-end never saves them.
        form.overwrite_menu.SetChecked(options.overwrite);
        form.usezipdir_menu.SetChecked(options.keep_folders);
        form.allow_cancel_menu.SetChecked(options.allow_cancel);
        zelk::PrepareNestedStep(ui, form, options.nested, nested_report);
        if (!options.names.empty()) zelk::UseArchiveNames(options.names);
        if (options.extract) {
            if (!form.iHm_dir_sortie.SetPath(std::filesystem::absolute(options.output).string()))
                return BadFolder(options.output, "cannot open the folder");
            form.Option2.Click();
        } else {
            form.Option1.Click();
        }
        if (zelk::ArchiveCount == 0) {
            std::printf("no files to test or extract in %s\n", zelk::TerminalText(zelk::InputPath).c_str());
            return 0;
        }
        zelk::TerminalUi::CatchInterrupt(options.allow_cancel);
        if (options.allow_cancel) {
            ui.on_interrupt = [&] { form.ihM_action.Click(); };  // the "cancel" button
        }
        RunReport report(isatty(STDERR_FILENO));
        // A log that fails says so in a message box, so this is where the parting line of a
        // later Ctrl-C learns that it has no log to name.
        ui.before_output = [&] {
            report.ClearBar();
            if (form.LogIncomplete()) zelk::TerminalUi::LogLost();
        };
        form.on_archive_done = [&](const zelk::ArchiveOutcome &archive) {
            report.ArchiveDone(form.LastRun(), archive);
        };
        try {
            form.ihM_action.Click();
        } catch (const zelk::TerminalProgramEnded &) {
            // "close when done": the run ended without errors.
        }
        report.ClearBar();
        form.on_archive_done = nullptr;
    } catch (const zelk::TerminalProgramEnded &) {
        return 0;
    }
    const zelk::RunOutcome &run = form.LastRun();
    std::string result = run.ResultText();
    if (std::string unasked = ui.UnaskedQuestions(); !unasked.empty()) std::fprintf(stderr, "%s\n", unasked.c_str());
    // The parting line names the log only when it holds the whole run; the reason it does
    // not was said when the log failed.
    std::string log_line = zelk::TerminalText(zelk::AddBackslash(files.log_folder)) + "log.txt";
    if (!run.log_written) log_line = "none complete (" + log_line + " could not be written)";
    std::printf("%s\nlog: %s\n", result.c_str(), log_line.c_str());
    // A run stopped by Ctrl-C ends as an interrupted program does, whatever its errors.
    if (run.stop == zelk::RunStop::kCancel || nested_report.stopped) return 130;
    return run.failed > 0 || run.Stopped() || nested_report.failed || ui.failed_launches > 0 ? 1 : 0;
}
