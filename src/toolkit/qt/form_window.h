// form_window.h: the Qt window of one form, its widgets made from the form's controls.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "toolkit/control.h"

class QMenuBar;

namespace zelk {

class Form;

class FormWindow : public QDialog, public ControlView {
public:
    FormWindow(Form &form, bool main_window);
    ~FormWindow() override;

    Form &Model() { return form_; }

    void ModelChanged() override;
    void RepaintNow() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void reject() override;

private:
    void BuildWidgets();
    void BuildMenus(QMenuBar *bar);
    void ApplyGeometry();

    Form &form_;
    bool main_window_;
    QWidget *client_ = nullptr;
    std::vector<std::unique_ptr<ControlView>> views_;
    bool applying_geometry_ = false;
};

}  // namespace zelk
