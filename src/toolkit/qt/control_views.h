// control_views.h: one Qt widget per control model, kept in step with it.
//
// A view never holds state of its own: on every change of its model it shows the model
// again, and the user's actions go to the model, whose handlers then run.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/control.h"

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
};

// Makes the widget for `control` as a child of `parent`; returns null for a control
// kind that has no widget. The view owns nothing: Qt's parent owns the widget.
std::unique_ptr<QtControlView> MakeControlView(Control &control, QWidget *parent);

// A menu item: an action of `menu`, or of the menu bar when `menu` is null; a menu item
// with items of its own becomes a menu. Separators have no view.
std::unique_ptr<ControlView> MakeMenuView(MenuItem &item, QMenuBar *bar, QMenu *menu,
                                          std::vector<std::unique_ptr<ControlView>> &views);
std::unique_ptr<ControlView> MakeTimerView(Timer &timer, QWidget *owner);

}  // namespace zelk
