// form_window.h: the Qt window of one form, its widgets made from the form's controls.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/qt/control_views.h"

class QMenuBar;
class QScreen;

namespace zelk {

class Form;

class QtControlView;

class FormWindow : public QDialog, public ControlView, public LayoutHost {
public:
    FormWindow(Form &form, bool main_window);
    ~FormWindow() override;

    Form &Model() { return form_; }

    void ModelChanged() override;
    void RepaintNow() override;
    // Places every control from its model's place and the size its text needs in the
    // current font: nothing is cut, a control that grows pushes the ones to its right and
    // below, and frames and the window grow to hold them.
    void Relayout() override;
    // While held, changes of the controls are not laid out: the main window's form loads
    // (every control set from the settings and the folder, each change a layout of all of
    // them) before the window shows, and is laid out once after.
    void HoldLayout(bool hold) { layout_held_ = hold; }
    // Gives the focus to the form's first focus, or to the first control in reading order
    // that takes it; called once the form has loaded, before the window shows.
    void FocusFirst();
    // A dialog's place: centred on `screen`'s available area, and inside it.
    void PlaceOnScreen(QScreen *screen);

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void BuildWidgets();
    void BuildMenus(QMenuBar *bar);
    void SetUpKeyboard();
    void MoveInside(QRect place, const QRect &area);

    Form &form_;
    bool main_window_;
    QWidget *client_ = nullptr;
    std::vector<std::unique_ptr<ControlView>> views_;
    std::vector<QtControlView *> control_views_;
    std::vector<QtControlView *> reading_order_;  // also the order of Tab
    bool building_ = true;
    bool applying_geometry_ = false;
    bool layout_held_ = false;
};

}  // namespace zelk
