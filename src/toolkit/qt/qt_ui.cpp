// qt_ui.cpp: the Ui of the desktop.
#include "toolkit/qt/qt_ui.h"

#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/qt/form_window.h"

namespace zelk {

QString ToQt(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

std::string FromQt(const QString &text) { return text.toUtf8().toStdString(); }

QtUi::QtUi(std::string program_folder, std::string command_line, std::string title)
    : program_folder_(std::move(program_folder)), command_line_(std::move(command_line)), title_(std::move(title)) {}

QtUi::~QtUi() {
    for (FormWindow *window : windows_) delete window;
}

MainWindow::~MainWindow() {
    if (window_) ui_->DropWindow(window_);
}

MainWindow QtUi::ShowMain(Form &form) {
    auto *window = new FormWindow(form, true);
    windows_.push_back(window);
    window->HoldLayout(true);
    form.EnsureLoaded();
    window->HoldLayout(false);
    window->ModelChanged();  // lays it out
    window->FocusFirst();
    window->show();
    return MainWindow(*this, window);
}

void QtUi::DropWindow(FormWindow *window) {
    std::erase(windows_, window);
    delete window;
}

QWidget *QtUi::WindowOf(const Form &form) const {
    for (FormWindow *window : windows_) {
        if (&window->Model() == &form) return window;
    }
    return nullptr;
}

Form *QtUi::TopForm() const {
    for (auto window = windows_.rbegin(); window != windows_.rend(); ++window) {
        if ((*window)->isVisible()) return &(*window)->Model();
    }
    return nullptr;
}

size_t QtUi::OpenWindows() const {
    return static_cast<size_t>(
        std::count_if(windows_.begin(), windows_.end(), [](FormWindow *window) { return window->isVisible(); }));
}

QWidget *QtUi::ActiveParent() const {
    if (QWidget *active = QApplication::activeWindow()) return active;
    return windows_.empty() ? nullptr : windows_.back();
}

int QtUi::MsgBox(const std::string &text, int style, const std::string &title) {
    const std::string &shown_title = title.empty() ? title_ : title;
    if (script_) {
        if (std::optional<int> answer = script_->AnswerMessage(text, style, shown_title)) return *answer;
    }
    QMessageBox box(ActiveParent());
    box.setWindowTitle(ToQt(shown_title));
    box.setText(ToQt(text));
    int icon = style & 0x70;
    box.setIcon(icon == kCritical      ? QMessageBox::Critical
                : icon == kExclamation ? QMessageBox::Warning
                : icon == 64           ? QMessageBox::Information
                : icon == 32           ? QMessageBox::Question
                                       : QMessageBox::NoIcon);
    switch (style & 0x7) {
        case kOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case kYesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        case 4:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    // Return takes the button that the style's default-button bits (256, 512) name, the
    // first when they name none; Escape the Cancel where there is one.
    std::vector<QPushButton *> buttons;
    for (QMessageBox::StandardButton each : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        if (auto *button = qobject_cast<QPushButton *>(box.button(each))) buttons.push_back(button);
    }
    const size_t which = static_cast<size_t>((style >> 8) & 3);
    if (!buttons.empty()) box.setDefaultButton(buttons[which < buttons.size() ? which : 0]);
    if (QAbstractButton *cancel = box.button(QMessageBox::Cancel)) box.setEscapeButton(cancel);
    switch (box.exec()) {
        case QMessageBox::Ok:
            return kAnswerOk;
        case QMessageBox::Yes:
            return kAnswerYes;
        case QMessageBox::No:
            return kAnswerNo;
        default:
            return kAnswerCancel;
    }
}

std::string QtUi::InputBox(const std::string &prompt, const std::string &title, const std::string &default_text,
                           bool secret) {
    const std::string &shown_title = title.empty() ? title_ : title;
    if (script_) {
        if (std::optional<std::string> answer = script_->AnswerInput(prompt, shown_title, default_text)) return *answer;
    }
    bool ok = false;
    QString answer = QInputDialog::getText(ActiveParent(), ToQt(shown_title), ToQt(prompt),
                                           secret ? QLineEdit::Password : QLineEdit::Normal, ToQt(default_text), &ok);
    return ok ? FromQt(answer) : std::string();
}

namespace {

// Lists folders and only the files the user may run, while the dialog's executables
// filter is chosen.
class ExecutablesOnly : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void SetActive(bool active) {
        active_ = active;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override {
        if (!active_) return true;
        auto *files = qobject_cast<QFileSystemModel *>(sourceModel());
        if (!files) return true;
        QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

private:
    bool active_ = false;
};

}  // namespace

void QtUi::ShowFileOpen(FileOpenDialog &dialog) {
    if (script_) {
        if (std::optional<std::string> picked = script_->AnswerFileOpen(dialog)) {
            if (!picked->empty()) dialog.file_name = *picked;
            return;
        }
    }
    // "label|pattern|label|pattern" becomes Qt's "label (pattern);;label (pattern)".
    QStringList parts = ToQt(dialog.filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1].trimmed().replace(';', ' ');
        // "*.*" is every file, as on the system the filters were written for; a Linux
        // program has no extension, so the executables pair matches by its execute bit.
        if (pattern == "*.*" || i / 2 == dialog.executables_filter) pattern = "*";
        filters << parts[i].trimmed() + " (" + pattern + ")";
    }
    QFileDialog::Options options;
    if (dialog.flags & FileOpenDialog::kHideReadOnly) options |= QFileDialog::ReadOnly;
    QString picked;
    if (dialog.executables_filter < 0) {
        picked = QFileDialog::getOpenFileName(ActiveParent(), ToQt(dialog.title), ToQt(dialog.file_name),
                                              filters.join(";;"), nullptr, options);
    } else {
        // The execute bit is no name pattern: Qt's own dialog, whose listing can be filtered.
        QFileDialog box(ActiveParent(), ToQt(dialog.title), ToQt(dialog.file_name), filters.join(";;"));
        box.setOptions(options | QFileDialog::DontUseNativeDialog);
        box.setFileMode(QFileDialog::ExistingFile);
        auto *executables = new ExecutablesOnly(&box);
        box.setProxyModel(executables);
        auto choose = [&](const QString &chosen) {
            executables->SetActive(filters.indexOf(chosen) == dialog.executables_filter);
        };
        QObject::connect(&box, &QFileDialog::filterSelected, choose);
        choose(box.selectedNameFilter());
        if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty()) picked = box.selectedFiles().front();
    }
    if (!picked.isEmpty()) dialog.file_name = FromQt(picked);
}

void QtUi::ShowModal(Form &form) {
    FormWindow window(form, false);
    window.setModal(true);
    // The widgets exist before the load handler runs, so that what it sets shows; it may
    // already close the form, which then never shows.
    form.EnsureLoaded();
    if (!form.IsLoaded()) return;
    window.ModelChanged();
    // Centred on the screen of the main window, wherever the form was laid out: a dialog
    // over the narrow Test-mode window would reach past the screen's edge.
    QScreen *screen = windows_.empty() ? QGuiApplication::primaryScreen() : windows_.front()->screen();
    window.PlaceOnScreen(screen ? screen : QGuiApplication::primaryScreen());
    window.FocusFirst();
    // The form counts as open, and topmost, from the moment its event loop runs.
    windows_.push_back(&window);
    window.exec();
    std::erase(windows_, &window);
    // Every way out of the loop goes through the close box; should anything else end it,
    // the form is still unloaded, as a closed form is.
    if (form.IsLoaded()) form.Unload();
}

void QtUi::DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtUi::Launch(const std::vector<std::string> &argv, WindowStyle) {
    // Detached, so no child is left to reap; the window style is the launched program's.
    if (argv.empty() || argv[0].empty()) return false;
    if (script_) script_->Launched(argv);
    QStringList arguments;
    for (size_t i = 1; i < argv.size(); ++i) arguments << ToQt(argv[i]);
    return QProcess::startDetached(ToQt(argv[0]), arguments);
}

void QtUi::EndProgram() {
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace zelk
