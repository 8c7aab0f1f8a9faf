// form_window.cpp: the Qt window of one form.
#include "toolkit/qt/form_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "toolkit/form.h"
#include "toolkit/qt/control_views.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {

FormWindow::FormWindow(Form &form, bool main_window) : form_(form), main_window_(main_window) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (form.Borders().minimize_box) flags |= Qt::WindowMinimizeButtonHint;
    if (form.Borders().maximize_box) flags |= Qt::WindowMaximizeButtonHint;
    if (form.Borders().dialog) flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setObjectName(ToQt(form.Name()));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!form.MenuBar().empty()) {
        auto *bar = new QMenuBar(this);
        BuildMenus(bar);
        layout->setMenuBar(bar);
    }
    client_ = new QWidget(this);
    layout->addWidget(client_);
    BuildWidgets();
    for (Timer *timer : form.Timers()) views_.push_back(MakeTimerView(*timer, this));
    form.AttachView(this);
    form.on_close_requested = [this] { close(); };
    ModelChanged();
}

FormWindow::~FormWindow() {
    form_.AttachView(nullptr);
    form_.on_close_requested = nullptr;
}

void FormWindow::BuildWidgets() {
    std::map<const Control *, QWidget *> widgets;
    for (Control *control : form_.Controls()) {
        QWidget *parent = client_;
        auto found = widgets.find(control->Parent());
        if (found != widgets.end()) parent = found->second;
        auto view = MakeControlView(*control, parent);
        if (!view) continue;
        view->Widget()->setObjectName(ToQt(control->Name()));
        widgets[control] = view->Widget();
        views_.push_back(std::move(view));
    }
}

void FormWindow::BuildMenus(QMenuBar *bar) {
    for (MenuItem *item : form_.MenuBar()) {
        if (auto view = MakeMenuView(*item, bar, nullptr, views_)) views_.push_back(std::move(view));
    }
}

void FormWindow::ApplyGeometry() {
    // The client area reaches just past the lowest control; its width is the form's,
    // less the frame that the layout units count in.
    int bottom = 0;
    for (Control *control : form_.Controls()) {
        if (control->Parent() == &form_) bottom = std::max(bottom, control->Top() + control->Place().height);
    }
    int width = std::max(1, form_.Width() / kTwipsPerPixel - 8);
    int height = std::max(1, bottom / kTwipsPerPixel + 6);
    applying_geometry_ = true;
    client_->setFixedSize(width, height);
    if (form_.Borders().fixed) layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(form_.Left() / kTwipsPerPixel, form_.Top() / kTwipsPerPixel);
    applying_geometry_ = false;
}

void FormWindow::ModelChanged() {
    setWindowTitle(ToQt(form_.Caption()));
    ApplyGeometry();
}

void FormWindow::RepaintNow() {
    ModelChanged();
    repaint();
}

void FormWindow::moveEvent(QMoveEvent *event) {
    QDialog::moveEvent(event);
    if (applying_geometry_) return;
    // The user moved the window: the form's place follows, so that it can be saved.
    QPoint at = pos();
    if (at.x() != form_.Left() / kTwipsPerPixel || at.y() != form_.Top() / kTwipsPerPixel) {
        form_.AttachView(nullptr);
        form_.Move(at.x() * kTwipsPerPixel, at.y() * kTwipsPerPixel);
        form_.AttachView(this);
    }
}

void FormWindow::closeEvent(QCloseEvent *event) {
    if (!form_.Close()) {
        event->ignore();
        return;
    }
    event->accept();
    if (!main_window_) done(QDialog::Rejected);
}

void FormWindow::keyPressEvent(QKeyEvent *event) {
    // Escape closes a dialog, never the main window.
    if (main_window_ && event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FormWindow::reject() {
    if (main_window_) return;
    close();
}

}  // namespace zelk
