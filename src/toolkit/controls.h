// controls.h: the small control models of a form: buttons, boxes, frames, menus, the timer.
//
// Each holds its state and calls its handler; setting a value from code runs the same
// handler as the user's action would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/control.h"

namespace zelk {

using Handler = std::function<void()>;

// A control that shows a caption.
class CaptionedControl : public Control {
public:
    CaptionedControl(std::string name, Control *parent, Geometry geometry, std::string caption)
        : Control(std::move(name), parent, geometry), caption_(std::move(caption)) {}
    const std::string &Caption() const { return caption_; }
    void SetCaption(std::string caption) {
        caption_ = std::move(caption);
        Changed();
    }

protected:
    void KeepOwnLayout() override { layout_caption_ = caption_; }
    void RestoreOwnLayout() override { caption_ = layout_caption_; }

private:
    std::string caption_;
    std::string layout_caption_;
};

class Label : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
};

class CommandButton : public CaptionedControl {
public:
    CommandButton(std::string name, Control *parent, Geometry geometry, std::string caption = "")
        : CaptionedControl(std::move(name), parent, geometry, std::move(caption)) {}

    Handler on_click;
    // The user's click: nothing happens while the button is disabled.
    void Click() {
        if (Enabled() && on_click) on_click();
    }
};

class OptionButton;

// A frame groups controls; its option buttons exclude each other.
class Frame : public CaptionedControl {
public:
    Frame(std::string name, Control *parent, Geometry geometry, std::string caption = "")
        : CaptionedControl(std::move(name), parent, geometry, std::move(caption)) {}

    Handler on_click;
    void Click() {
        if (Enabled() && on_click) on_click();
    }

    const std::vector<OptionButton *> &Options() const { return options_; }

private:
    friend class OptionButton;
    std::vector<OptionButton *> options_;
};

class OptionButton : public CaptionedControl {
public:
    OptionButton(std::string name, Frame *frame, Geometry geometry, std::string caption)
        : CaptionedControl(std::move(name), frame, geometry, std::move(caption)), frame_(frame) {
        if (frame_) frame_->options_.push_back(this);
    }
    bool Value() const { return value_; }
    // Turning one on turns the others of its frame off and runs its click handler, from
    // code as from the user. Turning it off only clears it.
    void SetValue(bool on);
    void Click() {
        if (Enabled()) SetValue(true);
    }

    Handler on_click;

protected:
    void KeepOwnLayout() override {
        CaptionedControl::KeepOwnLayout();
        layout_value_ = value_;
    }
    void RestoreOwnLayout() override {
        CaptionedControl::RestoreOwnLayout();
        value_ = layout_value_;
    }

private:
    Frame *frame_;
    bool value_ = false;
    bool layout_value_ = false;
};

class CheckBox : public CaptionedControl {
public:
    using CaptionedControl::CaptionedControl;
    static constexpr int kGreyed = 2;
    // 0 clear, 1 ticked, 2 greyed; any other non-zero value ticks it. A click on a ticked
    // or greyed box clears it.
    int Value() const { return value_; }
    void SetValue(int value) {
        value_ = value == kGreyed ? kGreyed : value ? 1 : 0;
        Changed();
        if (on_click) on_click();
    }
    void Click() {
        if (Enabled()) SetValue(value_ ? 0 : 1);
    }

    Handler on_click;

protected:
    void KeepOwnLayout() override {
        CaptionedControl::KeepOwnLayout();
        layout_value_ = value_;
    }
    void RestoreOwnLayout() override {
        CaptionedControl::RestoreOwnLayout();
        value_ = layout_value_;
    }

private:
    int value_ = 0;
    int layout_value_ = 0;
};

struct TextBoxStyle {
    bool multi_line = false;
    bool read_only = false;
    bool right_aligned = false;
    bool monospace = false;
};

class TextBox : public Control {
public:
    using Style = TextBoxStyle;
    TextBox(std::string name, Control *parent, Geometry geometry, std::string text = "", Style style = {})
        : Control(std::move(name), parent, geometry), text_(std::move(text)), style_(style) {}

    const std::string &Text() const { return text_; }
    // Replaces the text (the selection goes) and runs the change handler.
    void SetText(std::string text);
    const Style &Styles() const { return style_; }

    // The selection, as byte offsets into the text.
    std::string SelectedText() const;
    void Select(size_t start, size_t length);

    // The user's typing: the same as SetText.
    void Type(std::string text) {
        if (Enabled()) SetText(std::move(text));
    }

    Handler on_change;
    Handler on_click;
    Handler on_double_click;
    void Click() {
        if (on_click) on_click();
    }
    void DoubleClick() {
        if (on_double_click) on_double_click();
    }

protected:
    void KeepOwnLayout() override { layout_text_ = text_; }
    void RestoreOwnLayout() override {
        text_ = layout_text_;
        selection_start_ = selection_length_ = 0;
    }

private:
    std::string text_;
    std::string layout_text_;
    Style style_;
    size_t selection_start_ = 0;
    size_t selection_length_ = 0;
};

// Shows how far a long piece of work has come, and what it is on now.
class ProgressBar : public Control {
public:
    using Control::Control;

    int Value() const { return value_; }
    int Maximum() const { return maximum_; }
    const std::string &Text() const { return text_; }
    // `value` of `maximum` done (kept within 0 … maximum), with a line that says what is
    // under way; a maximum of 0 shows an empty bar.
    void SetProgress(int value, int maximum, std::string text) {
        maximum_ = maximum > 0 ? maximum : 0;
        value_ = value < 0 ? 0 : (value > maximum_ ? maximum_ : value);
        text_ = std::move(text);
        Changed();
    }
    // Shows the bar now, even while a run holds back the window's events.
    void Repaint() { RepaintView(); }

protected:
    void KeepOwnLayout() override { layout_ = {value_, maximum_, text_}; }
    void RestoreOwnLayout() override {
        value_ = layout_.value;
        maximum_ = layout_.maximum;
        text_ = layout_.text;
    }

private:
    struct State {
        int value = 0, maximum = 0;
        std::string text;
    };
    int value_ = 0;
    int maximum_ = 0;
    std::string text_;
    State layout_;
};

class MenuItem {
public:
    // A caption of "-" makes a separator line.
    MenuItem(std::string name, std::string caption, MenuItem *parent = nullptr);
    MenuItem(const MenuItem &) = delete;
    MenuItem &operator=(const MenuItem &) = delete;

    const std::string &Name() const { return name_; }
    const std::string &Caption() const { return caption_; }
    bool IsSeparator() const { return caption_ == "-"; }
    const std::vector<MenuItem *> &Items() const { return items_; }

    bool Checked() const { return checked_; }
    void SetChecked(bool checked) {
        checked_ = checked;
        Changed();
    }
    // As code set it (the mode greys some items).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        Changed();
    }
    // As the user sees it: an item that would do nothing when clicked (no click handler
    // and no items of its own) is greyed too, so that wiring its handler is all it takes
    // to offer a command.
    bool ShownEnabled() const { return enabled_ && (on_click || !items_.empty()); }

    Handler on_click;
    void Click() {
        if (enabled_ && on_click) on_click();
    }

    void AttachView(ControlView *view) { view_ = view; }

    // As Control's: the tick and the enabled state the form's constructor left.
    void KeepLayout() {
        layout_checked_ = checked_;
        layout_enabled_ = enabled_;
    }
    void RestoreLayout() {
        checked_ = layout_checked_;
        enabled_ = layout_enabled_;
        Changed();
    }

private:
    void Changed() {
        if (view_) view_->ModelChanged();
    }

    std::string name_;
    std::string caption_;
    std::vector<MenuItem *> items_;
    bool checked_ = false;
    bool enabled_ = true;
    bool layout_checked_ = false;
    bool layout_enabled_ = true;
    ControlView *view_ = nullptr;
};

// Ticks once an interval while enabled. The Qt view runs a real timer; headless, the
// driver calls Tick().
class Timer {
public:
    explicit Timer(int interval_ms) : interval_ms_(interval_ms) {}
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        if (view_) view_->ModelChanged();
    }
    int Interval() const { return interval_ms_; }

    Handler on_tick;
    void Tick() {
        if (enabled_ && on_tick) on_tick();
    }

    void AttachView(ControlView *view) { view_ = view; }

    void KeepLayout() { layout_enabled_ = enabled_; }
    void RestoreLayout() { SetEnabled(layout_enabled_); }

private:
    int interval_ms_;
    bool enabled_ = true;
    bool layout_enabled_ = true;
    ControlView *view_ = nullptr;
};

// The file-open dialog: a filter of label and pattern pairs joined by '|'
// ("text files|*.txt|all files|*"), a flag word, and the file name, which holds the path
// picked once Show returns, or stays as it was when the user cancels.
class FileOpenDialog {
public:
    static constexpr int kHideReadOnly = 4;

    int flags = 0;
    std::string filter;
    // The pair of `filter`, counted from 0, that lists only files the user may run (the
    // execute bit), whatever its pattern; -1 for none.
    int executables_filter = -1;
    std::string file_name;
    std::string title;
};

}  // namespace zelk
