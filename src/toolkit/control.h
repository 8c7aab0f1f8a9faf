// control.h: the state every control model shares, and the hook a real widget listens on.
#pragma once

#include <string>

namespace zelk {

// A view (a Qt widget, or nothing when headless) that mirrors one control model.
// The model calls it after every change it makes, so the view never keeps state of its own.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual void ModelChanged() = 0;
    // Repaint at once, without waiting for the event loop (progress during a blocking run).
    virtual void RepaintNow() {}
};

class Control {
public:
    // Place and size in layout units (1/1440 inch), relative to the parent.
    struct Geometry {
        int left = 0, top = 0, width = 0, height = 0;
    };

    Control(std::string name, Control *parent, Geometry geometry)
        : name_(std::move(name)), parent_(parent), geometry_(geometry) {}
    virtual ~Control() = default;
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    const std::string &Name() const { return name_; }
    Control *Parent() const { return parent_; }
    const Geometry &Place() const { return geometry_; }

    int Width() const { return geometry_.width; }
    void SetWidth(int width) {
        geometry_.width = width;
        Changed();
    }
    int Left() const { return geometry_.left; }
    int Top() const { return geometry_.top; }
    void Move(int left, int top) {
        geometry_.left = left;
        geometry_.top = top;
        Changed();
    }

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) {
        enabled_ = enabled;
        Changed();
    }

    const std::string &ToolTip() const { return tool_tip_; }
    void SetToolTip(std::string tip) {
        tool_tip_ = std::move(tip);
        Changed();
    }

    void AttachView(ControlView *view) { view_ = view; }
    ControlView *View() const { return view_; }

    // The form's layout is the state its constructor leaves; the form keeps it before its
    // first load and returns every control to it at each unload, so that a form loaded
    // again starts as new (lists empty, texts and ticks as laid out), as it would if its
    // controls were made anew. No handler runs.
    void KeepLayout() {
        layout_ = {geometry_, enabled_, tool_tip_};
        KeepOwnLayout();
    }
    void RestoreLayout() {
        geometry_ = layout_.geometry;
        enabled_ = layout_.enabled;
        tool_tip_ = layout_.tool_tip;
        RestoreOwnLayout();
        Changed();
    }

protected:
    void Changed() {
        if (view_) view_->ModelChanged();
    }
    void RepaintView() {
        if (view_) view_->RepaintNow();
    }
    // The state of a kind of control beyond the one every control has.
    virtual void KeepOwnLayout() {}
    virtual void RestoreOwnLayout() {}

private:
    struct Layout {
        Geometry geometry;
        bool enabled = true;
        std::string tool_tip;
    };

    std::string name_;
    Control *parent_;
    Geometry geometry_;
    bool enabled_ = true;
    std::string tool_tip_;
    ControlView *view_ = nullptr;
    Layout layout_;
};

}  // namespace zelk
