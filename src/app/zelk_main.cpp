// zelk_main.cpp: the desktop program: the main window, on the folder of its command line.
#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/autopilot.h"
#include "app/first_paint.h"
#include "app/program_folder.h"
#include "settings/install_layout.h"
#include "main_window/main_form.h"
#include "toolkit/qt/qt_ui.h"

namespace {

constexpr const char *kHelp =
    "usage: zelk [FOLDER]\n"
    "\n"
    "Opens the window on FOLDER (the whole command line is one folder; without one,\n"
    "the configured start folder), where every zip archive of the folder is tested or\n"
    "extracted in one click. zelk-cli does the same in a terminal.\n"
    "\n"
    "Settings and log: zelk.ini and log.txt beside the program when its folder can be\n"
    "written (a portable copy), else $XDG_CONFIG_HOME/zelk/zelk.ini and\n"
    "$XDG_STATE_HOME/zelk/log.txt (ZELK_PROGRAM_DIR points elsewhere).\n"
    "\n"
    "  --version  show the version\n"
    "  --help     show this text\n";

// Qt aborts with a long message when there is no display; one line that names the
// terminal front-end serves better.
bool HasDisplay() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Qt meets a display it cannot open with a page of text and an abort. While the
// application object is built its messages are held back; that failure becomes one line,
// and on success the held messages are written as Qt would have.
std::vector<std::string> held_messages;

std::string DisplayNamed() {
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value && *value) return std::string(name) + "=" + value;
    }
    return "";
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "zelk: cannot open the display (%s); in a terminal, use zelk-cli (zelk-cli --help)\n",
                     DisplayNamed().c_str());
        std::_Exit(1);
    }
    held_messages.push_back(qFormatLogMessage(type, context, message).toStdString());
}

void WriteHeldMessages() {
    qInstallMessageHandler(nullptr);
    for (const std::string &line : held_messages) std::fprintf(stderr, "%s\n", line.c_str());
    held_messages.clear();
}

// A program run from its build folder (`make run`) registers that very build on the
// user's desktop when the configuration is saved: said once, before the window shows.
void SayWhenStartedFromTheBuild() {
    const std::string build = ZELK_BUILD_FOLDER;
    const std::string folder = zelk::ExecutableFolder();
    if (build.empty() || folder.compare(0, build.size(), build) != 0 ||
        (folder.size() > build.size() && folder[build.size()] != '/'))
        return;
    std::fprintf(stderr,
                 "zelk: started from its build folder (%s): a Save in the configuration registers this build's "
                 "program in the file managers\n",
                 folder.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zelk %s\n", ZELK_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", kHelp);
        return 0;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "zelk: no display to show the window on; in a terminal, use zelk-cli (zelk-cli --help)\n");
        return 1;
    }
    qInstallMessageHandler(HoldStartupMessage);
    QApplication app(argc, argv);
    WriteHeldMessages();
    // The theme's icon once installed; the built-in copy in a build or portable folder. It
    // loads the SVG icon engine and its library, and no window shows it before it has
    // painted, so it is set once the first window (the main one, or a dialog that opens
    // before it) has.
    zelk::AfterFirstPaint(
        [](QWidget *) { return true; },
        [] { QApplication::setWindowIcon(QIcon::fromTheme("org.zelk.zelk", QIcon(":/org.zelk.zelk.svg"))); });

    // The whole command line is one folder: a path with blanks arrives as several words.
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line += ' ';
        command_line += argv[i];
    }
    const zelk::ProgramFiles files = zelk::FindProgramFiles();
    zelk::QtUi ui(files.settings_folder, command_line, "zelk");
    ui.SetFileFolders(files.log_folder, files.readme_folder);
    SayWhenStartedFromTheBuild();
    // The form outlives its window, which is declared after it and so goes first.
    zelk::MainForm form(ui);
    // The pilot starts first: loading the main window may already open a dialog (the
    // configuration at the first start), which the script must reach as well.
    if (const char *script = std::getenv("ZELK_AUTOPILOT"); script && *script) zelk::StartAutopilot(ui, script);
    zelk::ReportFirstPaintWhenAsked(ui, form);
    const zelk::MainWindow window = ui.ShowMain(form);
    return QApplication::exec();
}
