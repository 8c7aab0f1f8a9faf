// Every window of the program, laid out on Qt's offscreen platform at the desktop's font
// and at twice its size: every control shows its caption or text whole, lies inside its
// parent (below a frame's caption) and overlaps none of its siblings.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <climits>
#include <optional>
#include <sstream>

#include "configuration/configuration.h"
#include "dialogs/browse.h"
#include "main_window/main_form.h"
#include "support/temp_dir.h"
#include "toolkit/form.h"
#include "toolkit/qt/form_window.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

// Answers every box as a person who only looks would: the default, nothing picked.
class Onlooker : public UiScript {
public:
    std::optional<int> AnswerMessage(const std::string &, int, const std::string &) override { return kAnswerCancel; }
    std::optional<std::string> AnswerInput(const std::string &, const std::string &, const std::string &) override {
        return std::string();
    }
    std::optional<std::string> AnswerFileOpen(const FileOpenDialog &) override { return std::string(); }
    void Launched(const std::vector<std::string> &) override {}
};

QString Shown(QString caption) {
    QString shown;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        shown += caption[i];
    }
    return shown;
}

// The width the widget's own text needs, or -1 for a kind that has none.
int TextWidth(const QWidget *widget) {
    const QFontMetrics metrics = widget->fontMetrics();
    if (auto *button = qobject_cast<const QPushButton *>(widget))
        return metrics.horizontalAdvance(Shown(button->text())) + 4;
    if (auto *option = qobject_cast<const QRadioButton *>(widget)) return option->sizeHint().width();
    if (auto *check = qobject_cast<const QCheckBox *>(widget)) return check->sizeHint().width();
    if (auto *label = qobject_cast<const QLabel *>(widget)) return label->sizeHint().width();
    // A box the user types into scrolls its text; one that shows a value shows it whole.
    if (auto *line = qobject_cast<const QLineEdit *>(widget))
        return line->isReadOnly() ? metrics.horizontalAdvance(line->text()) + 4 : -1;
    if (auto *bar = qobject_cast<const QProgressBar *>(widget)) return metrics.horizontalAdvance(bar->text()) + 4;
    if (auto *box = qobject_cast<const QGroupBox *>(widget)) {
        return box->title().isEmpty() ? -1 : metrics.horizontalAdvance(Shown(box->title())) + 8;
    }
    return -1;
}

// What is wrong with the children of `parent`, one line each. Children that start beyond
// `shown_width` lie outside the window on purpose (a mode that narrows it) and are left.
void FindFaults(const QWidget *parent, int shown_width, const std::string &where, std::vector<std::string> &faults) {
    std::vector<const QWidget *> children;
    for (const QObject *object : parent->children()) {
        auto *child = qobject_cast<const QWidget *>(object);
        if (!child || child->objectName().isEmpty() || child->objectName().startsWith("qt_") || child->isHidden() ||
            child->x() >= shown_width)
            continue;
        children.push_back(child);
    }
    auto *frame = qobject_cast<const QGroupBox *>(parent);
    const int caption_bottom = frame && !frame->title().isEmpty() ? frame->fontMetrics().height() : 0;
    for (const QWidget *child : children) {
        const std::string name = where + "/" + child->objectName().toStdString();
        QRect place = child->geometry();
        std::ostringstream at;
        at << " (" << place.x() << "," << place.y() << " " << place.width() << "x" << place.height() << ")";
        int needed = TextWidth(child);
        if (needed >= 0 && place.width() < needed)
            faults.push_back(name + " cuts its text: " + std::to_string(needed) + " px wide needed" + at.str());
        if (place.height() < child->fontMetrics().height())
            faults.push_back(name + " is lower than a line of its font" + at.str());
        // A text box or list with a scroll bar still shows one line whole.
        if (auto *scrolled = qobject_cast<const QAbstractScrollArea *>(child);
            scrolled && scrolled->viewport()->height() < child->fontMetrics().height())
            faults.push_back(name + " shows less than a line" + at.str());
        bool inside = place.left() >= 0 && place.top() >= caption_bottom && place.right() < parent->width() &&
                      place.bottom() < parent->height();
        if (!inside) faults.push_back(name + " is not inside " + where + at.str());
        for (const QWidget *other : children) {
            if (other < child && other->geometry().intersects(place))
                faults.push_back(name + " overlaps " + other->objectName().toStdString() + at.str());
        }
        // A frame's children are controls too; the insides of a list or a text box are Qt's.
        if (qobject_cast<const QGroupBox *>(child)) FindFaults(child, INT_MAX, name, faults);
    }
}

std::vector<std::string> Faults(FormWindow &window, const std::string &name) {
    QApplication::processEvents();
    std::vector<std::string> faults;
    // The client area holds the controls; the menu bar sits above it.
    for (const QObject *object : window.children()) {
        auto *client = qobject_cast<const QWidget *>(object);
        if (!client || !client->objectName().isEmpty() || qobject_cast<const QMenuBar *>(client)) continue;
        FindFaults(client, client->width(), name, faults);
    }
    return faults;
}

class LayoutFit : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        base_font_ = QApplication::font();
        QFont font = base_font_;
        font.setPointSizeF(base_font_.pointSizeF() * GetParam());
        QApplication::setFont(font);
        testing::WriteFile(program / "zelk.ini", "[settings]\nopen=extract\nnewdir=new\n");
    }
    void TearDown() override { QApplication::setFont(base_font_); }
    testing::TempDir program;

private:
    QFont base_font_;
};

TEST_P(LayoutFit, EveryWindowShowsEveryControlWholeInsideItsParentAndApartFromItsSiblings) {
    QtUi ui(program.Path(), "", "zelk");
    Onlooker onlooker;
    ui.SetScript(&onlooker);
    // Every form that exists once the main window does (its dialogs among its members),
    // and the dialogs that are made only when they open.
    MainForm main(ui);
    ConfigurationForm configuration(ui, program.Path());
    BrowseForm browse(ui);
    ASSERT_GE(Form::AllForms().size(), 3u);
    std::vector<std::string> faults;
    // Each look is checked, and kept as a picture in the build folder for a person to see.
    auto look = [&](FormWindow &window, const std::string &name) {
        std::vector<std::string> found = Faults(window, name);
        faults.insert(faults.end(), found.begin(), found.end());
        window.grab().save(QString::fromStdString(
            std::string(SCREENSHOT_FOLDER) + "/fit_" + name + "_font" + std::to_string(GetParam()) + "_screen" +
            std::to_string(static_cast<int>(window.devicePixelRatio() + 0.5)) + ".png"));
    };
    for (Form *form : std::vector<Form *>(Form::AllForms())) {
        FormWindow window(*form, form == &main);
        form->EnsureLoaded();
        if (!form->IsLoaded()) continue;  // a dialog with nothing to show closes itself
        window.ModelChanged();
        window.show();
        look(window, form->Name());
        if (form == &main) {
            // Under way, a run names its archive in the bar and its button reads "cancel".
            main.run_progress.SetProgress(2, 6, "extracting set03.zip  (3 of 6)");
            main.ihM_action.SetCaption("cancel");
            look(window, "main_running");
            // The other mode narrows or widens the window and renames its controls.
            main.Option1.SetValue(!main.Option1.Value());
            if (!main.Option1.Value()) main.Option2.SetValue(true);
            look(window, "main_other_mode");
        }
        window.hide();
        form->Unload();
    }
    std::string all;
    for (const std::string &fault : faults) all += fault + "\n";
    EXPECT_TRUE(faults.empty()) << "at " << GetParam() << " times the font size:\n" << all;
}

TEST_P(LayoutFit, AClickAtTheEndOfAnOptionsCaptionTakes) {
    QtUi ui(program.Path(), "", "zelk");
    Onlooker onlooker;
    ui.SetScript(&onlooker);
    MainForm main(ui);
    ConfigurationForm configuration(ui, program.Path());
    int clicked = 0;
    for (Form *form : std::vector<Form *>(Form::AllForms())) {
        FormWindow window(*form, form == &main);
        form->EnsureLoaded();
        if (!form->IsLoaded()) continue;
        window.ModelChanged();
        window.show();
        for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
            if (!qobject_cast<QRadioButton *>(button) && !qobject_cast<QCheckBox *>(button)) continue;
            if (!button->isEnabled() || !button->isVisibleTo(&window)) continue;
            const bool was = button->isChecked();
            // The last letters of the caption, where a cut widget would not reach.
            QPoint end(std::min(button->width(), button->sizeHint().width()) - 3, button->height() / 2);
            QTest::mouseClick(button, Qt::LeftButton, {}, end);
            ++clicked;
            if (qobject_cast<QRadioButton *>(button)) {
                EXPECT_TRUE(button->isChecked()) << form->Name() << "/" << button->objectName().toStdString();
            } else {
                EXPECT_NE(button->isChecked(), was) << form->Name() << "/" << button->objectName().toStdString();
            }
        }
        window.hide();
        if (form->IsLoaded()) form->Unload();
    }
    EXPECT_GT(clicked, 2);
}

INSTANTIATE_TEST_SUITE_P(FontScales, LayoutFit, ::testing::Values(1, 2),
                         [](const auto &info) { return "times" + std::to_string(info.param); });

}  // namespace
}  // namespace zelk
