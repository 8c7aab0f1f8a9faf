// autopilot.cpp: plays a script against the real windows.
#include "app/autopilot.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextBlock>
#include <QTimer>
#include <QWidget>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <tuple>

#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/qt_ui.h"

// Qt's own hook for a key that may be a shortcut (a mnemonic, a menu's Alt+letter): what a
// key from the window system goes through before it reaches the focused widget. QtGui
// exports it for its test library, whose public header declares it the same way.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject *o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString &text, bool autorep, ushort count);

namespace zelk {
namespace {

// The pause between two steps, and before the first one (the window's first paint).
constexpr int kStepPauseMs = 20;
constexpr int kFirstStepMs = 200;
// Longer than the 100 ms that a button pressed by its mnemonic shows itself down.
constexpr int kAnimatedClickMs = 150;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// "\;", "\n", "\\" and "\"" stand for ';', a line break, '\' and '"'; any other
// backslash is kept, so that a path written with one survives.
std::string Unescape(const std::string &raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            char next = raw[i + 1];
            if (next == ';' || next == '\\' || next == '"') {
                out += next;
                ++i;
                continue;
            }
            if (next == 'n') {
                out += '\n';
                ++i;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

// Line breaks (CR LF, LF or CR) written as "\n", so that one value stays one line.
std::string OneLine(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<int> ReadNumber(const std::string &text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Where the pilot writes what a person would see: standard output unless told otherwise.
AutopilotOutput g_output;

void Say(const std::string &line) {
    if (g_output) return g_output(line);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

MenuItem *FindMenu(const std::vector<MenuItem *> &items, const std::string &name) {
    for (MenuItem *item : items) {
        if (item->Name() == name) return item;
        if (MenuItem *found = FindMenu(item->Items(), name)) return found;
    }
    return nullptr;
}

Control *FindControl(const Form &form, const std::string &name) {
    for (Control *control : form.Controls()) {
        if (control->Name() == name) return control;
    }
    return nullptr;
}

void PrintMenus(const std::vector<MenuItem *> &items) {
    for (MenuItem *item : items) {
        if (item->IsSeparator()) continue;
        Say(item->Name() + ": " + OneLine(item->Caption()) + (item->Checked() ? " (ticked)" : "") +
            (item->ShownEnabled() ? "" : " (disabled)"));
        PrintMenus(item->Items());
    }
}

// The control a widget belongs to: the widget itself, or the nearest parent, named as
// its control.
const Control *ControlOf(const Form &form, const QWidget *widget) {
    for (; widget; widget = widget->parentWidget()) {
        if (const Control *control = FindControl(form, FromQt(widget->objectName()))) return control;
    }
    return nullptr;
}

// What the window shows beyond the controls' values: where it stands on its screen, which
// control has the focus, which lines of a list that scrolls are in view, and the tips that
// resting the mouse on a line shows.
void PrintWindow(const Form &form, const QWidget &window) {
    const QRect place = window.frameGeometry();
    const QRect area = window.screen() ? window.screen()->availableGeometry() : QRect();
    Say("window: " + std::to_string(place.x()) + "," + std::to_string(place.y()) + " " + std::to_string(place.width()) +
        "x" + std::to_string(place.height()) + " on a screen area of " + std::to_string(area.x()) + "," +
        std::to_string(area.y()) + " " + std::to_string(area.width()) + "x" + std::to_string(area.height()));
    const Control *focus = ControlOf(form, window.focusWidget());
    Say("focus: " + (focus ? focus->Name() : std::string("none")));
    for (Control *control : form.Controls()) {
        if (!dynamic_cast<ListBox *>(control)) continue;
        auto *view = window.findChild<QAbstractItemView *>(ToQt(control->Name()));
        if (!view || !view->model() || !view->isVisibleTo(&window)) continue;
        const int rows = view->model()->rowCount();
        const QModelIndex top = view->indexAt(QPoint(1, 1));
        const QModelIndex bottom = view->indexAt(QPoint(1, view->viewport()->height() - 1));
        if (rows > 0 && top.isValid() && (top.row() > 0 || (bottom.isValid() && bottom.row() < rows - 1)))
            Say("in view: " + control->Name() + " " + std::to_string(top.row()) + "-" +
                std::to_string(bottom.isValid() ? bottom.row() : rows - 1));
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (view->model()->data(index, Qt::ForegroundRole).isValid())
                Say("marked: " + control->Name() + " " + std::to_string(row));
            const QString tip = view->model()->data(index, Qt::ToolTipRole).toString();
            if (!tip.isEmpty())
                Say("tip: " + control->Name() + " " + std::to_string(row) + ": " + OneLine(FromQt(tip)));
        }
    }
    // A text of many lines: the lines in view, and the selection as the widget shows it.
    for (Control *control : form.Controls()) {
        auto *edit = window.findChild<QPlainTextEdit *>(ToQt(control->Name()));
        if (!edit || !edit->isVisibleTo(&window) || edit->document()->blockCount() < 2) continue;
        const int first = edit->cursorForPosition(QPoint(1, 1)).blockNumber();
        const int last = edit->cursorForPosition(QPoint(1, edit->viewport()->height() - 1)).blockNumber();
        Say("in view: " + control->Name() + " " + std::to_string(first) + "-" + std::to_string(last));
        const QString selected = edit->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n');
        if (!selected.isEmpty()) Say("selected: " + control->Name() + " " + OneLine(FromQt(selected)));
    }
}

void Print(const Form &form) {
    Say("caption: " + OneLine(form.Caption()));
    for (Control *control : form.Controls()) {
        const std::string prefix = control->Name() + ": ";
        const std::string suffix = control->Enabled() ? "" : " (disabled)";
        if (auto *list = dynamic_cast<ListBox *>(control)) {
            for (const std::string &line : list->Lines()) Say(prefix + OneLine(line) + suffix);
        } else if (auto *text = dynamic_cast<TextBox *>(control)) {
            Say(prefix + OneLine(text->Text()) + suffix);
        } else if (auto *check = dynamic_cast<CheckBox *>(control)) {
            Say(prefix + std::to_string(check->Value()) + suffix);
        } else if (auto *option = dynamic_cast<OptionButton *>(control)) {
            Say(prefix + (option->Value() ? "on" : "off") + suffix);
        } else if (auto *captioned = dynamic_cast<CaptionedControl *>(control)) {
            Say(prefix + OneLine(captioned->Caption()) + suffix);
        } else if (auto *progress = dynamic_cast<ProgressBar *>(control)) {
            Say(prefix + std::to_string(progress->Value()) + "/" + std::to_string(progress->Maximum()) +
                (progress->Text().empty() ? "" : " " + OneLine(progress->Text())) + suffix);
        } else if (auto *drive = dynamic_cast<DriveList *>(control)) {
            Say(prefix + OneLine(drive->Drive()) + suffix);
        } else if (auto *folder = dynamic_cast<FolderList *>(control)) {
            Say(prefix + OneLine(folder->Path()) + suffix);
        }
    }
    PrintMenus(form.MenuBar());
}

// The answer of a message box's default button: the first, or the one that the style's
// default-button bits (256, 512) name.
int DefaultAnswer(int style) {
    static const std::vector<std::vector<int>> kButtons = {{kAnswerOk},
                                                           {kAnswerOk, kAnswerCancel},
                                                           {3, 4, 5},
                                                           {kAnswerYes, kAnswerNo, kAnswerCancel},
                                                           {kAnswerYes, kAnswerNo},
                                                           {4, kAnswerCancel}};
    const std::vector<int> &buttons = kButtons[static_cast<size_t>(style & 7) % kButtons.size()];
    size_t which = static_cast<size_t>((style >> 8) & 3);
    return buttons[which < buttons.size() ? which : 0];
}

std::optional<int> ReadMessageAnswer(const std::string &value) {
    static const std::vector<std::pair<std::string, int>> kNames = {
        {"ok", kAnswerOk}, {"cancel", kAnswerCancel}, {"abort", 3},     {"retry", 4},
        {"ignore", 5},     {"yes", kAnswerYes},       {"no", kAnswerNo}};
    for (const auto &[name, answer] : kNames) {
        if (value == name) return answer;
    }
    if (std::optional<int> number = ReadNumber(value); number && *number >= 1 && *number <= 7) return number;
    return std::nullopt;
}

class Pilot : public UiScript {
public:
    Pilot(QtUi &ui, std::vector<AutopilotStep> steps) : ui_(ui), steps_(std::move(steps)) {}

    void Start() {
        ui_.SetScript(this);
        QTimer::singleShot(kFirstStepMs, &timers_, [this] { Tick(); });
    }

    std::optional<int> AnswerMessage(const std::string &text, int style, const std::string &title) override {
        Say("msgbox: " + OneLine(title) + ": " + OneLine(text));
        std::optional<AutopilotStep> queued = TakeAnswer();
        if (queued) {
            if (std::optional<int> answer = ReadMessageAnswer(queued->text)) return answer;
            Complain(*queued, "is not a message box answer (1 OK, 2 Cancel, 6 Yes, 7 No): the default is taken");
        }
        return DefaultAnswer(style);
    }

    std::optional<std::string> AnswerInput(const std::string &prompt, const std::string &title,
                                           const std::string &default_text) override {
        Say("inputbox: " + OneLine(title) + ": " + OneLine(prompt));
        std::optional<AutopilotStep> queued = TakeAnswer();
        if (!queued) return default_text;  // OK on the text offered
        if (queued->text == "cancel" && !queued->quoted) return std::string();
        return queued->text;
    }

    std::optional<std::string> AnswerFileOpen(const FileOpenDialog &dialog) override {
        Say("fileopen: " + OneLine(dialog.title));
        std::optional<AutopilotStep> queued = TakeAnswer();
        if (!queued || (queued->text == "cancel" && !queued->quoted)) return std::string();
        return queued->text;
    }

    void Launched(const std::vector<std::string> &argv) override {
        std::string line = "launch:";
        for (const std::string &arg : argv) line += " " + OneLine(arg);
        Say(line);
    }

private:
    void Tick() {
        // A step still under way holds the next one, unless it has opened a window (the
        // next steps then play inside that window's event loop) or the next one is meant
        // to play meanwhile.
        const bool next_meanwhile = next_ < steps_.size() && steps_[next_].meanwhile;
        if (!running_.empty() && running_.back() >= ui_.OpenWindows() && !next_meanwhile) {
            QTimer::singleShot(kStepPauseMs, &timers_, [this] { Tick(); });
            return;
        }
        if (next_ >= steps_.size()) {
            if (running_.empty()) ui_.SetScript(nullptr);  // the boxes are a person's again
            return;
        }
        const AutopilotStep step = steps_[next_++];
        int pause = kStepPauseMs;
        if (step.verb == "wait") {
            std::optional<int> ms = ReadNumber(step.text);
            if (ms && *ms >= 0)
                pause = *ms;
            else
                Complain(step, "needs a number of milliseconds");
        }
        // Set before the step runs, so that it fires inside a dialog the step opens.
        QTimer::singleShot(pause, &timers_, [this] { Tick(); });
        running_.push_back(ui_.OpenWindows());
        Run(step);
        running_.pop_back();
    }

    void Run(const AutopilotStep &step) {
        Form *form = ui_.TopForm();
        if (step.verb == "wait") return;
        if (step.verb == "answer") {
            answers_.push_back(step);
            return;
        }
        if (!form) return Complain(step, "finds no window open");
        if (step.verb == "print") {
            Print(*form);
            if (QWidget *window = ui_.WindowOf(*form)) PrintWindow(*form, *window);
            return;
        }
        if (step.verb == "key") return Key(*form, step);
        if (step.verb == "snapshot") {
            QWidget *window = ui_.WindowOf(*form);
            if (!window || !window->grab().save(ToQt(step.text))) Complain(step, "could not save the picture");
            return;
        }
        if (step.verb == "close") {
            if (QWidget *window = ui_.WindowOf(*form)) window->close();
            return;
        }
        // A person's mouse gives the focus to what it clicks, as a control that takes it.
        if (step.verb == "click" || step.verb == "dblclick" || step.verb == "select" || step.verb == "type" ||
            step.verb == "mark") {
            QWidget *window = ui_.WindowOf(*form);
            QWidget *widget = window ? window->findChild<QWidget *>(ToQt(step.name)) : nullptr;
            if (widget && widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus)) widget->setFocus();
        }
        if (step.verb == "click") return Click(*form, step);
        if (step.verb == "dblclick") return DoubleClick(*form, step);
        if (step.verb == "select") return Select(*form, step);
        if (step.verb == "type" || step.verb == "mark") return Text(*form, step);
        Complain(step, "has no such verb");
    }

    void Click(Form &form, const AutopilotStep &step) {
        if (Control *control = FindControl(form, step.name)) {
            if (!control->Enabled()) return Complain(step, "clicks a disabled control");
            if (auto *button = dynamic_cast<CommandButton *>(control)) return button->Click();
            if (auto *option = dynamic_cast<OptionButton *>(control)) return option->Click();
            if (auto *check = dynamic_cast<CheckBox *>(control)) return check->Click();
            if (auto *frame = dynamic_cast<Frame *>(control)) return frame->Click();
            if (auto *text = dynamic_cast<TextBox *>(control)) return text->Click();
            return Complain(step, "names a control that is not clicked (select a list line)");
        }
        if (MenuItem *item = FindMenu(form.MenuBar(), step.name)) {
            if (!item->ShownEnabled()) return Complain(step, "clicks a greyed menu item");
            return item->Click();
        }
        Complain(step, "names no control or menu item of " + form.Name());
    }

    void DoubleClick(Form &form, const AutopilotStep &step) {
        Control *control = FindControl(form, step.name);
        if (!control) return Complain(step, "names no control of " + form.Name());
        if (!control->Enabled()) return Complain(step, "double-clicks a disabled control");
        std::optional<int> index = step.text.empty() ? std::nullopt : ReadNumber(step.text);
        if (!step.text.empty() && !index) return Complain(step, "needs a line number from 0");
        if (auto *list = dynamic_cast<ListBox *>(control)) {
            // The first click of a double click selects the line under the mouse.
            if (index) {
                if (*index < 0 || *index >= list->ListCount()) return Complain(step, "names no line of the list");
                list->Click(*index);
            }
            return list->DoubleClick();
        }
        if (auto *folder = dynamic_cast<FolderList *>(control)) {
            if (!folder->DoubleClickEntry(index.value_or(folder->CurrentIndex())))
                Complain(step, "could not enter that folder");
            return;
        }
        if (auto *text = dynamic_cast<TextBox *>(control)) return text->DoubleClick();
        Complain(step, "names a control that takes no double click");
    }

    void Select(Form &form, const AutopilotStep &step) {
        Control *control = FindControl(form, step.name);
        if (!control) return Complain(step, "names no control of " + form.Name());
        if (!control->Enabled()) return Complain(step, "selects in a disabled control");
        std::optional<int> index = ReadNumber(step.text);
        if (!index) return Complain(step, "needs a line number from 0");
        if (auto *list = dynamic_cast<ListBox *>(control)) {
            if (*index < 0 || *index >= list->ListCount()) return Complain(step, "names no line of the list");
            return list->Click(*index);
        }
        if (auto *drive = dynamic_cast<DriveList *>(control)) {
            if (*index < 0 || *index >= static_cast<int>(drive->Drives().size()))
                return Complain(step, "names no drive of the list");
            return drive->Pick(*index);
        }
        Complain(step, "names a control without lines");
    }

    void Text(Form &form, const AutopilotStep &step) {
        auto *box = dynamic_cast<TextBox *>(FindControl(form, step.name));
        if (!box) return Complain(step, "names no text box of " + form.Name());
        if (!box->Enabled()) return Complain(step, "types into a disabled text box");
        if (step.verb == "type") return box->Type(step.text);
        // mark: the mouse drags over the first occurrence of the text as the box shows it
        // (a line break "\n") and is released there, so the selection reaches the form the
        // way a person's does, through the widget.
        QWidget *window = ui_.WindowOf(form);
        QWidget *widget = window ? window->findChild<QWidget *>(ToQt(step.name)) : nullptr;
        const QString wanted = ToQt(step.text);
        if (auto *edit = qobject_cast<QPlainTextEdit *>(widget)) {
            const qsizetype at = wanted.isEmpty() ? -1 : edit->toPlainText().indexOf(wanted);
            if (at < 0) return Complain(step, "finds no such text in the box");
            QTextCursor cursor(edit->document());
            cursor.setPosition(static_cast<int>(at));
            cursor.setPosition(static_cast<int>(at + wanted.size()), QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
            return ReleaseMouse(edit->viewport(), edit->cursorRect().center());
        }
        if (auto *line = qobject_cast<QLineEdit *>(widget)) {
            const qsizetype at = wanted.isEmpty() ? -1 : line->text().indexOf(wanted);
            if (at < 0) return Complain(step, "finds no such text in the box");
            line->setSelection(static_cast<int>(at), static_cast<int>(wanted.size()));
            return ReleaseMouse(line, line->rect().center());
        }
        Complain(step, "finds no widget of that text box");
    }

    static void ReleaseMouse(QWidget *widget, QPoint at) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    // key KEY: a key pressed and released on the focused control of the topmost window, as
    // the keyboard sends it: a shortcut (Alt with a letter) first, then the control, whose
    // parents get what it leaves (Return reaches the dialog's default button).
    void Key(Form &form, const AutopilotStep &step) {
        static const std::vector<std::pair<std::string, std::pair<int, QString>>> kKeys = {
            {"Return", {Qt::Key_Return, "\r"}},
            {"Enter", {Qt::Key_Enter, "\r"}},
            {"Escape", {Qt::Key_Escape, "\x1b"}},
            {"Tab", {Qt::Key_Tab, "\t"}},
            {"Space", {Qt::Key_Space, " "}}};
        std::string name = step.name;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        for (const auto &[prefix, modifier] :
             {std::pair<std::string, Qt::KeyboardModifier>{"Alt+", Qt::AltModifier}, {"Shift+", Qt::ShiftModifier}}) {
            if (name.compare(0, prefix.size(), prefix) == 0) {
                modifiers |= modifier;
                name = name.substr(prefix.size());
            }
        }
        int key = 0;
        QString text;
        for (const auto &[known, value] : kKeys) {
            if (name == known) std::tie(key, text) = value;
        }
        if (!key && name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
            key = std::toupper(static_cast<unsigned char>(name[0]));
            text = ToQt(name);
        }
        if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier)) key = Qt::Key_Backtab;
        if (!key) return Complain(step, "names no key (Return, Escape, Tab, Space, a letter, with Alt+ or Shift+)");
        QWidget *window = ui_.WindowOf(form);
        if (!window) return Complain(step, "finds no window open");
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QPointer<QWidget> target = window->focusWidget() ? window->focusWidget() : window;
        if (modifiers & Qt::AltModifier) text.clear();
        static ulong timestamp = 0;
        timestamp += 10;
        if (qt_sendShortcutOverrideEvent(target, timestamp, key, modifiers, text, false, 1)) {
            // A button's mnemonic presses it visibly, a moment later: the step lasts until
            // then, so that what the press starts holds the next step as a click does.
            QEventLoop pressing;
            QTimer::singleShot(kAnimatedClickMs, &pressing, &QEventLoop::quit);
            pressing.exec();
            return;
        }
        // A mnemonic is a shortcut of its window while that window is the active one; the
        // offscreen platform may have none active, so the pilot presses it as Qt would.
        if (modifiers & Qt::AltModifier) {
            const QString mnemonic = QString("&") + QChar(key).toLower();
            for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
                if (button->isVisible() && button->isEnabled() && button->text().toLower().contains(mnemonic))
                    return button->click();
            }
        }
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        // The press may have closed the window, or moved the focus (Tab): the release goes
        // where the press went, while it is there.
        if (!target) return;
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
    }

    std::optional<AutopilotStep> TakeAnswer() {
        if (answers_.empty()) return std::nullopt;
        AutopilotStep answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    void Complain(const AutopilotStep &step, const std::string &what) {
        std::fprintf(stderr, "autopilot: \"%s\" %s\n", step.source.c_str(), what.c_str());
        std::fflush(stderr);
    }

    QtUi &ui_;
    // Owns the pending steps' timers, so that none fires once the pilot is gone.
    QObject timers_;
    std::vector<AutopilotStep> steps_;
    size_t next_ = 0;
    // For each step under way, the number of windows open when it began.
    std::vector<size_t> running_;
    std::deque<AutopilotStep> answers_;
};

}  // namespace

std::vector<AutopilotStep> ParseAutopilotScript(const std::string &script) {
    std::vector<std::string> sources;
    std::string current;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '\\' && i + 1 < script.size()) {
            current += script[i];
            current += script[++i];
        } else if (script[i] == ';') {
            sources.push_back(current);
            current.clear();
        } else {
            current += script[i];
        }
    }
    sources.push_back(current);

    std::vector<AutopilotStep> steps;
    for (const std::string &written : sources) {
        std::string source = Trim(written);
        if (source.empty()) continue;
        AutopilotStep step;
        step.source = source;
        size_t verb_end = 0;
        while (verb_end < source.size() && !IsBlank(source[verb_end])) ++verb_end;
        step.verb = source.substr(0, verb_end);
        std::string rest = Trim(source.substr(verb_end));
        if (step.verb == "meanwhile") {
            step.meanwhile = true;
            verb_end = 0;
            while (verb_end < rest.size() && !IsBlank(rest[verb_end])) ++verb_end;
            step.verb = rest.substr(0, verb_end);
            rest = Trim(rest.substr(verb_end));
        }
        // Every verb but these names a control first.
        if (step.verb != "answer" && step.verb != "wait" && step.verb != "snapshot") {
            size_t name_end = 0;
            while (name_end < rest.size() && !IsBlank(rest[name_end])) ++name_end;
            step.name = rest.substr(0, name_end);
            rest = Trim(rest.substr(name_end));
        }
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' && rest[rest.size() - 2] != '\\') {
            step.quoted = true;
            rest = rest.substr(1, rest.size() - 2);
        }
        step.text = Unescape(rest);
        steps.push_back(std::move(step));
    }
    return steps;
}

void StartAutopilot(QtUi &ui, const std::string &script, AutopilotOutput output) {
    // The pilot lives as long as the program: its timers may fire up to the end.
    static std::unique_ptr<Pilot> pilot;
    g_output = std::move(output);
    pilot = std::make_unique<Pilot>(ui, ParseAutopilotScript(script));
    pilot->Start();
}

}  // namespace zelk
