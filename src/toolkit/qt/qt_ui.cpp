// qt_ui.cpp: the Ui of the desktop.
#include "toolkit/qt/qt_ui.h"

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <cstdio>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/qt/form_window.h"

namespace zelk {

QString ToQt(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

std::string FromQt(const QString &text) { return text.toUtf8().toStdString(); }

QtUi::QtUi(std::string program_folder, std::string command_line, std::string title)
    : program_folder_(std::move(program_folder)), command_line_(std::move(command_line)),
      title_(std::move(title)) {}

QtUi::~QtUi() {
    for (FormWindow *window : windows_) delete window;
}

void QtUi::ShowMain(Form &form) {
    auto *window = new FormWindow(form, true);
    windows_.push_back(window);
    form.EnsureLoaded();
    window->ModelChanged();
    window->show();
}

QWidget *QtUi::WindowOf(const Form &form) const {
    for (FormWindow *window : windows_) {
        if (&window->Model() == &form) return window;
    }
    return nullptr;
}

QWidget *QtUi::ActiveParent() const {
    if (QWidget *active = QApplication::activeWindow()) return active;
    return windows_.empty() ? nullptr : windows_.back();
}

int QtUi::MsgBox(const std::string &text, int style, const std::string &title) {
    QMessageBox box(ActiveParent());
    box.setWindowTitle(ToQt(title.empty() ? title_ : title));
    box.setText(ToQt(text));
    int icon = style & 0x70;
    box.setIcon(icon == kCritical ? QMessageBox::Critical
                : icon == kExclamation ? QMessageBox::Warning
                : icon == 64 ? QMessageBox::Information
                : icon == 32 ? QMessageBox::Question
                             : QMessageBox::NoIcon);
    switch (style & 0x7) {
    case kOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case kYesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    case 4: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok: return kAnswerOk;
    case QMessageBox::Yes: return kAnswerYes;
    case QMessageBox::No: return kAnswerNo;
    default: return kAnswerCancel;
    }
}

std::string QtUi::InputBox(const std::string &prompt, const std::string &title,
                           const std::string &default_text, bool secret) {
    bool ok = false;
    QString answer = QInputDialog::getText(ActiveParent(), ToQt(title.empty() ? title_ : title),
                                           ToQt(prompt), secret ? QLineEdit::Password : QLineEdit::Normal,
                                           ToQt(default_text), &ok);
    return ok ? FromQt(answer) : std::string();
}

void QtUi::ShowFileOpen(FileOpenDialog &dialog) {
    // "label|pattern|label|pattern" becomes Qt's "label (pattern);;label (pattern)".
    QStringList parts = ToQt(dialog.filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    QFileDialog::Options options;
    if (dialog.flags & FileOpenDialog::kHideReadOnly) options |= QFileDialog::ReadOnly;
    QString picked = QFileDialog::getOpenFileName(ActiveParent(), ToQt(dialog.title), ToQt(dialog.file_name),
                                                  filters.join(";;"), nullptr, options);
    if (!picked.isEmpty()) dialog.file_name = FromQt(picked);
}

void QtUi::ShowModal(Form &form) {
    FormWindow window(form, false);
    window.setModal(true);
    form.EnsureLoaded();
    window.ModelChanged();
    windows_.push_back(&window);
    window.exec();
    std::erase(windows_, &window);
}

void QtUi::DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtUi::Launch(const std::vector<std::string> &argv, WindowStyle) {
    // Detached, so no child is left to reap; the window style is the launched program's.
    if (argv.empty() || argv[0].empty()) return false;
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) arguments << ToQt(argv[i]);
    return QProcess::startDetached(ToQt(argv[0]), arguments);
}

void QtUi::EndProgram() {
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace zelk
