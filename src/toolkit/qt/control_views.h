// control_views.h: one Qt widget per control model, kept in step with it.
//
// A view never holds state of its own: on every change of its model it shows the model
// again, and the user's actions go to the model, whose handlers then run.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/control.h"

#include <QSize>

class QWidget;
class QMenu;
class QMenuBar;

namespace zelk {

class MenuItem;
class Timer;

class QtControlView : public ControlView {
public:
    // The widget the view made, to parent the control's children on.
    virtual QWidget *Widget() const = 0;
    virtual Control &Model() const = 0;
    // The least size, in pixels of the current font and style, that shows the control's
    // caption or text whole; the layout never makes a control smaller than its model says.
    virtual QSize Needed() const = 0;
    // For a frame: how far below its top its children must start to clear its caption.
    virtual int ChildrenTop() const { return 0; }
    // The height the control takes when the layout offers `height`: a list grows to show
    // whole lines.
    virtual int FitHeight(int height) const { return height; }
};

// The window that places the views: every view asks it again after each change of its
// model, since a longer caption may push its neighbours.
class LayoutHost {
public:
    virtual ~LayoutHost() = default;
    virtual void Relayout() = 0;
};

// Makes the widget for `control` as a child of `parent`; returns null for a control
// kind that has no widget. The view owns nothing: Qt's parent owns the widget. The host
// places it; without one it sits where its model says, in pixels of 15 layout units.
std::unique_ptr<QtControlView> MakeControlView(Control &control, QWidget *parent, LayoutHost *host);

// A menu item: an action of `menu`, or of the menu bar when `menu` is null; a menu item
// with items of its own becomes a menu. Separators have no view.
std::unique_ptr<ControlView> MakeMenuView(MenuItem &item, QMenuBar *bar, QMenu *menu,
                                          std::vector<std::unique_ptr<ControlView>> &views);
std::unique_ptr<ControlView> MakeTimerView(Timer &timer, QWidget *owner);

}  // namespace zelk
