// qt_ui.h: the Ui of the desktop: real Qt widgets bound to a form's control models, real
// message boxes, input boxes and file dialogs.
#pragma once

#include <memory>
#include <optional>
#include <utility>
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

// A script that plays the user (the autopilot). It sees every box before it would show
// and may answer it instead, and it hears of every program launched.
class UiScript {
public:
    virtual ~UiScript() = default;
    // The answer, or none to show the box to a person.
    virtual std::optional<int> AnswerMessage(const std::string &text, int style, const std::string &title) = 0;
    // The text typed (empty: cancelled), or none to show the box.
    virtual std::optional<std::string> AnswerInput(const std::string &prompt, const std::string &title,
                                                   const std::string &default_text) = 0;
    // The path picked (empty: cancelled), or none to show the dialog.
    virtual std::optional<std::string> AnswerFileOpen(const FileOpenDialog &dialog) = 0;
    virtual void Launched(const std::vector<std::string> &argv) = 0;
};

class QtUi;

// The main window of a form, for as long as this lives. Its widgets call into the form's
// controls up to their last moment, so the window must go first: whoever owns the form
// declares this after it (or in a narrower scope), and the window is gone before the form.
class MainWindow {
public:
    MainWindow(QtUi &ui, FormWindow *window) : ui_(&ui), window_(window) {}
    MainWindow(MainWindow &&other) noexcept : ui_(other.ui_), window_(std::exchange(other.window_, nullptr)) {}
    MainWindow(const MainWindow &) = delete;
    MainWindow &operator=(const MainWindow &) = delete;
    MainWindow &operator=(MainWindow &&) = delete;
    ~MainWindow();

private:
    QtUi *ui_;
    FormWindow *window_;
};

class QtUi : public Ui {
public:
    QtUi(std::string program_folder, std::string command_line, std::string title);
    ~QtUi() override;

    // Loads the form and shows it as the program's main window, until the returned
    // MainWindow goes. Closing it ends the event loop.
    [[nodiscard]] MainWindow ShowMain(Form &form);
    // The window that shows `form`, or null.
    QWidget *WindowOf(const Form &form) const;
    // The form of the topmost window: the modal dialog open now, else the main window.
    Form *TopForm() const;
    // How many form windows show (the main window and the modal dialogs over it); a
    // dialog that has closed but whose event loop has not yet returned no longer counts.
    size_t OpenWindows() const;
    // While set, the script answers the boxes it wants to; null gives them back to a person.
    void SetScript(UiScript *script) { script_ = script; }

    int MsgBox(const std::string &text, int style, const std::string &title) override;
    std::string InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                         bool secret) override;
    void ShowFileOpen(FileOpenDialog &dialog) override;
    void ShowModal(Form &form) override;
    void DoEvents() override;
    bool Launch(const std::vector<std::string> &argv, WindowStyle style) override;
    [[noreturn]] void EndProgram() override;

    std::string ProgramFolder() const override { return program_folder_; }
    std::string Title() const override { return title_; }
    std::string CommandLine() const override { return command_line_; }

private:
    friend class MainWindow;
    QWidget *ActiveParent() const;
    void DropWindow(FormWindow *window);

    std::string program_folder_;
    std::string command_line_;
    std::string title_;
    std::vector<FormWindow *> windows_;
    UiScript *script_ = nullptr;
};

// Texts of the models are bytes (UTF-8 on Linux); Qt shows them as Unicode.
QString ToQt(const std::string &text);
std::string FromQt(const QString &text);

}  // namespace zelk
