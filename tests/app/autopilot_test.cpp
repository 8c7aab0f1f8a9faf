// The autopilot drives real windows on Qt's offscreen platform: a main window that opens a
// modal dialog, boxes and a launch, each step applied to the topmost window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "app/autopilot.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

// A dialog with one control of each kind that `print` writes.
class ProbeDialog : public Form {
public:
    ProbeDialog()
        : Form("probe_dialog", {0, 0, 4500, 3000}, "probe dialog", {.dialog = true}),
          frame("frame", this, {120, 120, 2000, 900}, "a frame"),
          first("first", &frame, {120, 240, 1500, 255}, "first"),
          second("second", &frame, {120, 540, 1500, 255}, "second"),
          lines("lines", this, {120, 1100, 2000, 900}),
          notes("notes", this, {2300, 120, 2000, 900}, "", {.multi_line = true}),
          tick("tick", this, {2300, 1100, 2000, 255}, "tick"),
          ok("ok", this, {2300, 1500, 900, 375}, "OK"),
          greyed("greyed", this, {3300, 1500, 900, 375}, "greyed") {
        Register({&frame, &first, &second, &lines, &notes, &tick, &ok, &greyed});
        ok.on_click = [this] { RequestClose(); };
        lines.on_double_click = [this] { notes.SetText("picked " + lines.List(lines.ListIndex())); };
        notes.on_change = [this] { ++changes; };
        // A mouse released over the text reads the selection, as a number box would.
        notes.on_click = [this] { lines.AddItem("marked " + notes.SelectedText()); };
    }

    int changes = 0;

protected:
    void OnLoad() override {
        lines.AddItem("line one");
        lines.AddItem("line two");
        notes.SetText("two\nlines");
        first.SetValue(true);
        greyed.SetEnabled(false);
    }

    Frame frame;
    OptionButton first, second;
    ListBox lines;
    TextBox notes;
    CheckBox tick;
    CommandButton ok, greyed;
};

// The main window: opens the dialog, asks through every box, launches a program.
class ProbeMain : public Form {
public:
    explicit ProbeMain(Ui &ui)
        : Form("probe_main", {0, 0, 4500, 2000}, "probe main", {}),
          ui_(ui),
          dialog_(),
          open("open", this, {120, 120, 1200, 375}, "open"),
          ask("ask", this, {1400, 120, 1200, 375}, "ask"),
          work("work", this, {2700, 120, 800, 375}, "work"),
          stop("stop", this, {3600, 120, 800, 375}, "stop"),
          result("result", this, {120, 600, 4000, 900}) {
        Register({&open, &ask, &work, &stop, &result});
        // A long piece of work that lets window commands through between its rounds, as a
        // run with "allow cancel" does; "stop" ends it after the round under way.
        work.on_click = [this] {
            stopped_ = false;
            int round = 0;
            for (; round < kRounds && !stopped_; ++round) {
                QThread::msleep(1);
                ui_.DoEvents();
            }
            result.AddItem(round < kRounds ? "work stopped" : "work done");
        };
        stop.on_click = [this] { stopped_ = true; };
        open.on_click = [this] {
            ui_.ShowModal(dialog_);
            result.AddItem("dialog closed, " + std::to_string(dialog_.changes) + " change(s)");
        };
        ask.on_click = [this] {
            result.AddItem("msgbox " + std::to_string(ui_.MsgBox("sure?\r\nreally", kOkCancel, "question")));
            result.AddItem("input " + ui_.InputBox("name?", "asking", "default"));
            result.AddItem("input " + ui_.InputBox("again?", "asking", "default"));
            FileOpenDialog file;
            file.title = "pick one";
            file.file_name = "unchanged";
            ui_.ShowFileOpen(file);
            result.AddItem("file " + file.file_name);
            ui_.ShowFileOpen(file);
            result.AddItem("file " + file.file_name);
            ui_.Launch({"/bin/true", "an argument"}, WindowStyle::kNormalFocus);
        };
    }

    ProbeDialog &Dialog() { return dialog_; }

private:
    Ui &ui_;
    ProbeDialog dialog_;

public:
    CommandButton open, ask, work, stop;
    ListBox result;

private:
    static constexpr int kRounds = 500;
    bool stopped_ = false;
};

// Plays `script` against a fresh main window until the script closes it; returns what the
// pilot wrote.
std::vector<std::string> Play(const std::string &script) {
    QtUi ui("/tmp", "", "zelk");
    ProbeMain main(ui);
    const MainWindow window = ui.ShowMain(main);
    std::vector<std::string> lines;
    StartAutopilot(ui, script, [&](const std::string &line) { lines.push_back(line); });
    // A script that forgets to close the window must not hang the test.
    QTimer::singleShot(20000, [] { QApplication::quit(); });
    QApplication::exec();
    return lines;
}

std::vector<std::string> Between(const std::vector<std::string> &lines, const std::string &first,
                                 const std::string &last) {
    auto begin = std::find(lines.begin(), lines.end(), first);
    auto end = std::find(begin, lines.end(), last);
    if (end != lines.end()) ++end;
    return {begin, end};
}

TEST(Autopilot, StepsOfAModalDialogRunInsideItAndPrintWritesItsControls) {
    std::vector<std::string> out = Play(
        "click open; print; select lines 1; dblclick lines; type notes hello there; mark notes there;"
        "click first; click second; click tick; click greyed; print; click ok; print; close");
    std::vector<std::string> expected_first_print = {
        "caption: probe dialog", "frame: a frame",     "first: on", "second: off", "lines: line one",
        "lines: line two",       "notes: two\\nlines", "tick: 0",   "ok: OK",      "greyed: greyed (disabled)"};
    EXPECT_EQ(Between(out, "caption: probe dialog", "greyed: greyed (disabled)"), expected_first_print);
    std::vector<std::string> expected_after = {
        "caption: probe dialog",    "frame: a frame",      "first: off",         "second: on", "lines: line one",
        "lines: line two",          "lines: marked there", "notes: hello there", "tick: 1",    "ok: OK",
        "greyed: greyed (disabled)"};
    std::vector<std::string> second_print(out.begin() + static_cast<long>(expected_first_print.size()), out.end());
    EXPECT_EQ(Between(second_print, "caption: probe dialog", "greyed: greyed (disabled)"), expected_after)
        << "the double click picked line 1, typing replaced the text, marking read the selection";
    EXPECT_EQ(Between(out, "caption: probe main", "result: dialog closed, 3 change(s)"),
              (std::vector<std::string>{"caption: probe main", "open: open", "ask: ask", "work: work", "stop: stop",
                                        "result: dialog closed, 3 change(s)"}))
        << "after OK the steps went back to the main window, and the click that opened the dialog "
           "went on once it closed (the load, the double click and the typing changed the text once each)";
}

TEST(Autopilot, BoxesAreAnsweredFromTheQueueAndWrittenOut) {
    std::vector<std::string> out = Play(
        "answer 2; answer typed name; answer cancel; answer /some/file; answer cancel; click ask;"
        "print; close");
    std::vector<std::string> expected = {
        "msgbox: question: sure?\\nreally",
        "inputbox: asking: name?",
        "inputbox: asking: again?",
        "fileopen: pick one",
        "fileopen: pick one",
        "launch: /bin/true an argument",
        "caption: probe main",
        "open: open",
        "ask: ask",
        "work: work",
        "stop: stop",
        "result: msgbox 2",
        "result: input typed name",
        "result: input ",
        "result: file /some/file",
        "result: file /some/file",
    };
    // What the window shows beyond its controls closes the print; other tests read it.
    std::erase_if(out, [](const std::string &line) {
        for (const char *window_line : {"window: ", "focus: ", "in view: ", "tip: ", "marked: ", "selected: "})
            if (line.rfind(window_line, 0) == 0) return true;
        return false;
    });
    EXPECT_EQ(out, expected) << "a cancelled file dialog leaves the file name as it was";
}

TEST(Autopilot, BoxesWithoutAQueuedAnswerTakeTheirDefaultAndMistakesAreReported) {
    std::vector<std::string> out = Play("click ask; click nothing_here; select open 3; print; close");
    EXPECT_NE(std::find(out.begin(), out.end(), "result: msgbox 1"), out.end()) << "OK is the default";
    EXPECT_NE(std::find(out.begin(), out.end(), "result: input default"), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), "result: file unchanged"), out.end());
}

TEST(Autopilot, AStepUnderWayHoldsTheNextUnlessItIsMeantToPlayMeanwhile) {
    std::vector<std::string> held = Play("click work; click stop; print; close");
    EXPECT_NE(std::find(held.begin(), held.end(), "result: work done"), held.end()) << "stop came after the work";
    std::vector<std::string> meanwhile = Play("click work; meanwhile click stop; print; close");
    EXPECT_NE(std::find(meanwhile.begin(), meanwhile.end(), "result: work stopped"), meanwhile.end());
    EXPECT_NE(std::find(meanwhile.begin(), meanwhile.end(), "caption: probe main"), meanwhile.end())
        << "print waited for the work to end";
}

struct ParseCase {
    const char *script;
    std::vector<std::vector<std::string>> steps;  // verb, name, text
    friend void PrintTo(const ParseCase &c, std::ostream *out) { *out << c.script; }
};

class AutopilotParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AutopilotParse, SplitsStepsIntoVerbNameAndText) {
    std::vector<AutopilotStep> steps = ParseAutopilotScript(GetParam().script);
    std::vector<std::vector<std::string>> got;
    for (const AutopilotStep &step : steps) got.push_back({step.verb, step.name, step.text});
    EXPECT_EQ(got, GetParam().steps) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutopilotParse,
    ::testing::Values(ParseCase{" click ihM_action ;; print ", {{"click", "ihM_action", ""}, {"print", "", ""}}},
                      ParseCase{"type Text2 a\\;b\\nc", {{"type", "Text2", "a;b\nc"}}},
                      ParseCase{"type Text2 \"  padded  \"", {{"type", "Text2", "  padded  "}}},
                      ParseCase{"answer 6;answer some text;wait 50",
                                {{"answer", "", "6"}, {"answer", "", "some text"}, {"wait", "", "50"}}},
                      ParseCase{"snapshot /tmp/a b.png", {{"snapshot", "", "/tmp/a b.png"}}},
                      ParseCase{"select List1 3", {{"select", "List1", "3"}}},
                      ParseCase{"meanwhile click ihM_action", {{"click", "ihM_action", ""}}},
                      ParseCase{"answer C:\\dir\\file", {{"answer", "", "C:\\dir\\file"}}}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace zelk
