// qt_ui.h: the Ui of the desktop: real Qt widgets bound to a form's control models, real
// message boxes, input boxes and file dialogs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/ui.h"

#include <QString>

class QWidget;

namespace zelk {

class Form;
class FormWindow;

// Layout units are 1/1440 inch; the screen is taken as 96 dots per inch.
constexpr int kTwipsPerPixel = 15;

class QtUi : public Ui {
public:
    QtUi(std::string program_folder, std::string command_line, std::string title);
    ~QtUi() override;

    // Loads the form and shows it as the program's main window. Closing it ends the
    // event loop.
    void ShowMain(Form &form);
    // The window that shows `form`, or null.
    QWidget *WindowOf(const Form &form) const;

    int MsgBox(const std::string &text, int style, const std::string &title) override;
    std::string InputBox(const std::string &prompt, const std::string &title,
                         const std::string &default_text, bool secret) override;
    void ShowFileOpen(FileOpenDialog &dialog) override;
    void ShowModal(Form &form) override;
    void DoEvents() override;
    bool Launch(const std::vector<std::string> &argv, WindowStyle style) override;
    [[noreturn]] void EndProgram() override;

    std::string ProgramFolder() const override { return program_folder_; }
    std::string Title() const override { return title_; }
    std::string CommandLine() const override { return command_line_; }

private:
    QWidget *ActiveParent() const;

    std::string program_folder_;
    std::string command_line_;
    std::string title_;
    std::vector<FormWindow *> windows_;
};

// Texts of the models are bytes (UTF-8 on Linux); Qt shows them as Unicode.
QString ToQt(const std::string &text);
std::string FromQt(const QString &text);

}  // namespace zelk
