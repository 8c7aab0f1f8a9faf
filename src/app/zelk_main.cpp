// zelk_main.cpp: the desktop program: the main window, on the folder of its command line.
#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <string>

#include "app/autopilot.h"
#include "app/program_folder.h"
#include "main_window/main_form.h"
#include "toolkit/qt/qt_ui.h"

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSizeF(8.25);  // the layout's captions are sized for an 8-point font
    QApplication::setFont(font);

    // The whole command line is one folder: a path with blanks arrives as several words.
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line += ' ';
        command_line += argv[i];
    }
    zelk::QtUi ui(zelk::FindProgramFolder(), command_line, "zelk");
    zelk::MainForm form(ui);
    ui.ShowMain(form);
    if (const char *script = std::getenv("ZELK_AUTOPILOT"); script && *script)
        zelk::StartAutopilot(ui, script);
    return QApplication::exec();
}
