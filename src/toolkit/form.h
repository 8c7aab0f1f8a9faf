// form.h: a window: its caption, place and size, its controls, its menus and its timer.
//
// A form is loaded on first use (its load handler runs), and unloaded when it closes (its
// unload handler runs and its controls drop their contents). The Qt Ui builds real widgets
// from the controls a form registers; the headless Ui drives the models directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/controls.h"

namespace zelk {

struct FormBorder {
    bool fixed = true;  // the user cannot resize it
    bool maximize_box = false;
    bool minimize_box = true;
    bool dialog = false;  // a dialog's border, no task-bar entry
};

class Form : public Control {
public:
    using Border = FormBorder;

    Form(std::string name, Geometry geometry, std::string caption, Border border = {});
    ~Form() override;

    // Every form that exists now, in the order they were made: what a check of every
    // window walks.
    static const std::vector<Form *> &AllForms();

    const std::string &Caption() const { return caption_; }
    void SetCaption(std::string caption) {
        caption_ = std::move(caption);
        Changed();
    }
    int Height() const { return Place().height; }
    const Border &Borders() const { return border_; }

    // Repaints the window now, even while a run holds back its events.
    void Repaint() { RepaintView(); }

    const std::vector<Control *> &Controls() const { return controls_; }
    const std::vector<MenuItem *> &MenuBar() const { return menu_bar_; }
    const std::vector<Timer *> &Timers() const { return timers_; }

    bool IsLoaded() const { return loaded_; }
    // Runs the load handler unless the form is loaded already.
    void EnsureLoaded();
    // Runs the unload handler, then returns every control, menu item and timer to the
    // layout (lists emptied, texts, captions, ticks and places as the constructor left
    // them); the form may be loaded again later and starts afresh.
    void Unload();

    // The close box: QueryClose may keep the form open; otherwise the form unloads.
    // Returns whether it closed. Every Ui closes a form through this.
    bool Close();
    // Asks the form to close, as its Cancel or OK button does: the Ui that shows it
    // closes its window, which runs Close; a form that no Ui shows runs Close at once.
    void RequestClose();
    bool CloseRequested() const { return close_requested_; }
    // Asked before the form closes; false keeps it open (a run under way).
    virtual bool QueryClose() { return true; }
    // Set by the Ui while it shows the form.
    std::function<void()> on_close_requested;

    // The keyboard. Return presses the default button wherever the focus is (none: Return
    // presses nothing); Escape presses the cancel button (none: Escape closes a dialog as
    // its close box does, and leaves the main window alone). The focus starts on
    // FirstFocus (none: the first control, in reading order, that takes the focus).
    CommandButton *DefaultButton() const { return default_button_; }
    CommandButton *CancelButton() const { return cancel_button_; }
    Control *FirstFocus() const { return first_focus_; }

protected:
    virtual void OnLoad() {}
    virtual void OnUnload() {}
    void KeepOwnLayout() override { layout_caption_ = caption_; }
    void RestoreOwnLayout() override { caption_ = layout_caption_; }

    // Controls in the order they are created, parents before children.
    void Register(std::initializer_list<Control *> controls);
    void RegisterMenus(std::initializer_list<MenuItem *> top_level);
    void RegisterTimer(Timer *timer) { timers_.push_back(timer); }
    void SetKeyButtons(CommandButton *default_button, CommandButton *cancel_button) {
        default_button_ = default_button;
        cancel_button_ = cancel_button;
    }
    void SetFirstFocus(Control *control) { first_focus_ = control; }

private:
    void KeepLayouts();
    void RestoreLayouts();

    std::string caption_;
    std::string layout_caption_;
    Border border_;
    std::vector<Control *> controls_;
    std::vector<MenuItem *> menu_bar_;
    std::vector<Timer *> timers_;
    bool loaded_ = false;
    bool layout_kept_ = false;
    bool close_requested_ = false;
    CommandButton *default_button_ = nullptr;
    CommandButton *cancel_button_ = nullptr;
    Control *first_focus_ = nullptr;
};

}  // namespace zelk
