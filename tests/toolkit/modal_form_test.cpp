// A modal form lives the same life on both Uis: it loads when shown, closes through its
// buttons or its close box (which QueryClose may refuse), and unloads back to its layout.
// The Qt Ui runs on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "toolkit/form.h"
#include "toolkit/headless_ui.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/form_window.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

// A small dialog that counts its loads and unloads and can refuse to close.
class ProbeForm : public Form {
public:
    ProbeForm()
        : Form("probe", {0, 0, 3000, 2000}, "probe", {.dialog = true}),
          lines("lines", this, {120, 120, 2000, 900}),
          text("text", this, {120, 1100, 2000, 285}, "as laid out"),
          tick("tick", this, {120, 1450, 2000, 255}, "tick"),
          ok("ok", this, {2200, 120, 700, 375}, "OK") {
        Register({&lines, &text, &tick, &ok});
        ok.on_click = [this] { RequestClose(); };
    }

    ListBox lines;
    TextBox text;
    CheckBox tick;
    CommandButton ok;

    int loads = 0, unloads = 0;
    bool refuse_close = false;
    bool close_on_load = false;
    // What the form's controls held when its unload handler ran.
    size_t lines_at_unload = 0;

    bool QueryClose() override { return !refuse_close; }

protected:
    void OnLoad() override {
        ++loads;
        lines.AddItem("load " + std::to_string(loads));
        SetCaption("probe " + std::to_string(loads));
        if (close_on_load) RequestClose();
    }
    void OnUnload() override {
        ++unloads;
        lines_at_unload = lines.Lines().size();
    }
};

// Plays the user's part on one Ui: `play` runs once the form shows; the close box.
class Harness {
public:
    virtual ~Harness() = default;
    virtual Ui &ui() = 0;
    virtual void OnShow(std::function<void(Form &)> play) = 0;
    virtual void ClickCloseBox(Form &form) = 0;
};

class HeadlessHarness : public Harness {
public:
    Ui &ui() override { return ui_; }
    void OnShow(std::function<void(Form &)> play) override { ui_.drive_modal = std::move(play); }
    void ClickCloseBox(Form &form) override { form.Close(); }

private:
    HeadlessUi ui_{"/tmp"};
};

class QtHarness : public Harness {
public:
    QtHarness() {
        // The user's part runs inside the dialog's event loop, once per window shown; a
        // window left open afterwards is closed by its close box, as headless.
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto *window = dynamic_cast<FormWindow *>(QApplication::activeModalWidget());
            if (!window || window == played_.data() || !play_) return;
            played_ = window;
            play_(window->Model());
            if (window->Model().IsLoaded()) window->close();
        });
        timer_.start();
    }
    Ui &ui() override { return ui_; }
    void OnShow(std::function<void(Form &)> play) override { play_ = std::move(play); }
    void ClickCloseBox(Form &form) override { ui_.WindowOf(form)->close(); }

private:
    QtUi ui_{"/tmp", "", "zelk"};
    QTimer timer_;
    std::function<void(Form &)> play_;
    QPointer<QWidget> played_;
};

class ModalForm : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "qt") {
            harness = std::make_unique<QtHarness>();
        } else {
            harness = std::make_unique<HeadlessHarness>();
        }
        form = std::make_unique<ProbeForm>();
    }
    std::unique_ptr<Harness> harness;
    std::unique_ptr<ProbeForm> form;
};

TEST_P(ModalForm, LoadsWhenShownAndUnloadsBackToItsLayout) {
    int played = 0;
    harness->OnShow([&](Form &shown) {
        ++played;
        EXPECT_EQ(&shown, form.get());
        EXPECT_TRUE(form->IsLoaded());
        EXPECT_EQ(form->lines.Lines(), std::vector<std::string>{"load " + std::to_string(form->loads)})
            << "a form loaded again starts with the lines of its layout";
        EXPECT_EQ(form->text.Text(), "as laid out");
        EXPECT_EQ(form->tick.Value(), 0);
        form->text.Type("typed");
        form->tick.Click();
        form->lines.SetListIndex(0);
        form->ok.Click();
        EXPECT_FALSE(form->IsLoaded()) << "OK closes the form at once";
    });
    EXPECT_FALSE(form->IsLoaded());
    harness->ui().ShowModal(*form);
    EXPECT_EQ(played, 1);
    EXPECT_EQ(form->loads, 1);
    EXPECT_EQ(form->unloads, 1);
    EXPECT_EQ(form->lines_at_unload, 1u) << "the unload handler still sees the controls' contents";
    EXPECT_TRUE(form->lines.Lines().empty());
    EXPECT_EQ(form->lines.ListIndex(), -1);
    EXPECT_EQ(form->text.Text(), "as laid out");
    EXPECT_EQ(form->tick.Value(), 0);
    EXPECT_EQ(form->Caption(), "probe");

    harness->ui().ShowModal(*form);
    EXPECT_EQ(played, 2);
    EXPECT_EQ(form->loads, 2);
    EXPECT_EQ(form->unloads, 2);
}

TEST_P(ModalForm, CloseBoxAsksQueryCloseAndAFormLeftOpenIsClosedByIt) {
    form->refuse_close = true;
    harness->OnShow([&](Form &) {
        harness->ClickCloseBox(*form);
        EXPECT_TRUE(form->IsLoaded()) << "QueryClose kept it open";
        form->ok.Click();
        EXPECT_TRUE(form->IsLoaded()) << "a button's close asks QueryClose too";
        EXPECT_EQ(form->unloads, 0);
        form->refuse_close = false;
    });
    harness->ui().ShowModal(*form);
    EXPECT_FALSE(form->IsLoaded()) << "the driver left it open: the close box closed it";
    EXPECT_EQ(form->unloads, 1);
}

TEST_P(ModalForm, LoadThatClosesTheFormReturnsWithoutShowingIt) {
    form->close_on_load = true;
    bool played = false;
    harness->OnShow([&](Form &) { played = true; });
    harness->ui().ShowModal(*form);
    EXPECT_FALSE(played);
    EXPECT_FALSE(form->IsLoaded());
    EXPECT_EQ(form->loads, 1);
    EXPECT_EQ(form->unloads, 1);
}

INSTANTIATE_TEST_SUITE_P(BothUis, ModalForm, ::testing::Values("headless", "qt"),
                         [](const auto &info) { return std::string(info.param); });

// The main window goes before its form: the widgets call into the form's controls up to
// their last moment, so the form may not outlive the window by less.
TEST(MainWindowLife, TheWindowGoesFirstAndLeavesNoViewOnTheForm) {
    QtUi ui("/tmp", "", "zelk");
    ProbeForm form;
    {
        const MainWindow window = ui.ShowMain(form);
        ASSERT_NE(ui.WindowOf(form), nullptr);
        EXPECT_NE(form.View(), nullptr);
        EXPECT_NE(form.text.View(), nullptr);
    }
    EXPECT_EQ(ui.WindowOf(form), nullptr);
    EXPECT_EQ(form.View(), nullptr);
    for (Control *control : form.Controls()) EXPECT_EQ(control->View(), nullptr) << control->Name();
}

TEST(MainWindowLifeDeathTest, AFormDestroyedUnderItsWindowStopsAtOnceAndSaysWhich) {
    EXPECT_DEATH(
        {
            QtUi ui("/tmp", "", "zelk");
            auto form = std::make_unique<ProbeForm>();
            const MainWindow window = ui.ShowMain(*form);
            form.reset();
        },
        "the form probe was destroyed while its window showed it");
}

// A person's Return and Escape on the boxes that the Qt Ui shows: Return takes the button
// that the style names as default (the first without), Escape the Cancel; the input box's
// Return is OK on the text typed, its Escape a cancel.
TEST(QtBoxes, ReturnTakesTheDefaultButtonAndEscapeTheCancel) {
    QtUi ui("/tmp", "", "zelk");
    auto press = [](int key) {
        QTimer::singleShot(0, [key] {
            QWidget *box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "\x1b");
            QApplication::sendEvent(target, &event);
        });
    };
    struct Case {
        int style, key, answer;
    };
    for (const Case &c :
         {Case{kOkOnly, Qt::Key_Return, kAnswerOk}, Case{kOkCancel, Qt::Key_Return, kAnswerOk},
          Case{kOkCancel, Qt::Key_Escape, kAnswerCancel}, Case{kYesNoCancel, Qt::Key_Return, kAnswerYes},
          Case{kYesNoCancel, Qt::Key_Escape, kAnswerCancel}, Case{kYesNoCancel + 256, Qt::Key_Return, kAnswerNo},
          Case{kOkCancel + 256 + kCritical, Qt::Key_Return, kAnswerCancel}}) {
        SCOPED_TRACE(std::to_string(c.style) + (c.key == Qt::Key_Return ? " Return" : " Escape"));
        press(c.key);
        EXPECT_EQ(ui.MsgBox("sure?", c.style, "question"), c.answer);
    }
    press(Qt::Key_Return);
    EXPECT_EQ(ui.InputBox("Make Dir", "Make Dir", "unzipped", false), "unzipped");
    press(Qt::Key_Escape);
    EXPECT_EQ(ui.InputBox("Make Dir", "Make Dir", "unzipped", false), "");
}

}  // namespace
}  // namespace zelk
