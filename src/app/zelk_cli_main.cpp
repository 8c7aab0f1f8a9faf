// zelk_cli_main.cpp: the terminal front-end: the main window's run, driven from a shell.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/check_command.h"
#include "app/command_line.h"
#include "app/nested_cli.h"
#include "app/program_folder.h"
#include "app/terminal_ui.h"
#include "dialogs/nested_kinds.h"
#include "main_window/main_form.h"
#include "main_window/not_tested.h"
#include "main_window/run_report.h"

namespace {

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
    void ArchiveDone(const zelk::RunOutcome &run, const zelk::ArchiveOutcome &archive, bool json) {
        ClearBar();
        if (json)
            std::printf("%s", zelk::ArchiveReportLine(archive).c_str());
        else {
            std::printf("%s  %s\n", zelk::TerminalText(archive.name).c_str(), archive.ResultText().c_str());
            for (const std::string &warning : archive.warnings)
                std::printf("  warning: %s\n", zelk::TerminalText(warning).c_str());
        }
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

int ExitStatus(const zelk::RunOutcome &run, const zelk::NestedStepReport &nested, const zelk::TerminalUi &ui) {
    // A run stopped by Ctrl-C ends as an interrupted program does, whatever its errors.
    if (run.stop == zelk::RunStop::kCancel || nested.stopped) return 130;
    return run.failed > 0 || run.Stopped() || nested.failed || ui.failed_launches > 0 ? 1 : 0;
}

// `zelk-cli test|extract`: the window's run, its lines printed as they come.
int RunFolder(const zelk::CliArguments &arguments) {
    const zelk::CliCommand command = arguments.command;
    const bool extract = command == zelk::CliCommand::kExtract;
    const std::string &given_folder = arguments.operands[0];
    const bool json = arguments.Has("--json");
    if (std::string why = zelk::FolderProblem(given_folder, false); !why.empty())
        return zelk::BadFolder(command, given_folder, why);
    if (extract) {
        if (std::string why = zelk::FolderProblem(arguments.operands[1], true); !why.empty())
            return zelk::BadFolder(command, arguments.operands[1], why);
    }

    zelk::ProgramFiles files = zelk::FindProgramFiles();
    if (auto program_dir = arguments.Value("--program-dir")) files.settings_folder = files.log_folder = *program_dir;
    bool interactive = isatty(STDIN_FILENO) && isatty(STDERR_FILENO);
    std::string folder = std::filesystem::absolute(given_folder).lexically_normal().string();
    zelk::TerminalUi ui(files.settings_folder, folder, interactive);
    ui.SetFileFolders(files.log_folder, files.readme_folder);
    zelk::MainForm form(ui);
    zelk::NestedStepReport nested_report;
    try {
        form.EnsureLoaded();
        // The input folder is the one given or none: never the folder zelk-cli was started in.
        if (zelk::InputPath != zelk::AddBackslash(folder))
            return zelk::BadFolder(command, given_folder, "cannot open the folder");
        // This run's options, as ticks; the terminal front-end never saves them. The
        // folders' tick is zelk.ini's Dir unless -k or --flat say otherwise.
        const bool allow_cancel = arguments.Has("--allow-cancel");
        form.overwrite_menu.SetChecked(arguments.Has("--overwrite"));
        if (const std::string folders = arguments.LastOf({"--keep-folders", "--flat"}); !folders.empty())
            form.usezipdir_menu.SetChecked(folders == "--keep-folders");
        form.allow_cancel_menu.SetChecked(allow_cancel);
        // report= in zelk.ini is the window's; zelk-cli writes a report when told to.
        const std::string report_file = arguments.Value("--report").value_or("");
        form.SetReportPath(report_file.empty() ? "" : std::filesystem::absolute(report_file).string());
        zelk::PrepareNestedStep(ui, form, !arguments.Has("--no-nested"), nested_report);
        if (auto names = arguments.Value("--names")) zelk::UseArchiveNames(*names);
        if (extract) {
            const std::string &output = arguments.operands[1];
            if (!form.iHm_dir_sortie.SetPath(std::filesystem::absolute(output).string()))
                return zelk::BadFolder(command, output, "cannot open the folder");
            form.Option2.Click();
        } else {
            form.Option1.Click();
        }
        if (zelk::ArchiveCount == 0) {
            // Nothing was tested: not a success.
            zelk::RunOutcome nothing;
            nothing.test = !extract;
            nothing.folder = zelk::InputPath;
            nothing.not_tested = zelk::FindNotTested(zelk::InputPath);
            if (json) {
                std::printf("%s", zelk::RunReportLine(nothing).c_str());
            } else {
                std::printf("no files to test or extract in %s\n", zelk::TerminalText(zelk::InputPath).c_str());
                if (!nothing.not_tested.Empty())
                    std::printf("%s\n", zelk::TerminalText(nothing.not_tested.Line()).c_str());
            }
            return 1;
        }
        zelk::TerminalUi::CatchInterrupt(allow_cancel);
        if (allow_cancel) {
            ui.on_interrupt = [&] { form.ihM_action.Click(); };  // the "cancel" button
        }
        RunReport report(isatty(STDERR_FILENO));
        // A log that fails says so in a message box, so this is where the parting line of a
        // later Ctrl-C learns that it has no log to name.
        ui.before_output = [&] {
            report.ClearBar();
            if (form.LogIncomplete()) zelk::TerminalUi::LogLost();
        };
        form.on_run_start = [&](const zelk::RunOutcome &run) {
            if (!run.space_warning.empty() && !json) std::printf("%s\n", zelk::TerminalText(run.space_warning).c_str());
        };
        form.on_archive_done = [&](const zelk::ArchiveOutcome &archive) {
            report.ArchiveDone(form.LastRun(), archive, json);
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
    // The caption's words, but for its misspelling: the terminal's lines are its own.
    std::string result =
        run.failed > 0 && !run.Stopped() ? std::to_string(run.failed) + " error(s) in these zips" : run.ResultText();
    if (std::string unasked = ui.UnaskedQuestions(); !unasked.empty()) std::fprintf(stderr, "%s\n", unasked.c_str());
    // The parting line names the log only when it holds the whole run; the reason it does
    // not was said when the log failed.
    std::string log_line = zelk::TerminalText(zelk::AddBackslash(files.log_folder)) + "log.txt";
    if (!run.log_written) log_line = "none complete (" + log_line + " could not be written)";
    if (json) {
        // The same records as the report: those of the archives not started, then the run's.
        for (const zelk::ArchiveOutcome &archive : run.archives) {
            if (archive.verdict == zelk::ArchiveOutcome::Verdict::kNotStarted)
                std::printf("%s", zelk::ArchiveReportLine(archive).c_str());
        }
        std::printf("%s", zelk::RunReportLine(run).c_str());
        return ExitStatus(run, nested_report, ui);
    }
    for (const zelk::ArchiveOutcome &archive : run.archives) {
        if (archive.verdict == zelk::ArchiveOutcome::Verdict::kNotStarted)
            std::printf("%s  not started\n", zelk::TerminalText(archive.name).c_str());
    }
    if (!run.not_tested.Empty()) std::printf("%s\n", zelk::TerminalText(run.not_tested.Line()).c_str());
    std::printf("%s\nlog: %s\n", result.c_str(), log_line.c_str());
    if (run.stop == zelk::RunStop::kDiskFull) std::printf("stopped: disk full\n");
    return ExitStatus(run, nested_report, ui);
}

}  // namespace

int main(int argc, char **argv) {
    zelk::CliArguments arguments;
    if (int status = zelk::ParseCliArguments(argc, argv, arguments); status >= 0) return status;
    if (arguments.command == zelk::CliCommand::kCheck) return zelk::RunCheckCommand(arguments);
    if (zelk::FindNestedKind(zelk::CliCommandWord(arguments.command))) return zelk::RunNestedCommand(arguments);
    return RunFolder(arguments);
}
