// form_window.cpp: the Qt window of one form.
#include "toolkit/qt/form_window.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <map>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/qt/control_views.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {

namespace {

struct Placement {
    QtControlView *view;
    QRect laid;  // the model's place, in pixels
    int x = 0, y = 0, width = 0, height = 0;
    int children_inset = -1;  // a frame's, once its children are placed
};

bool Overlap(int a_begin, int a_end, int b_begin, int b_end) { return a_begin < b_end && b_begin < a_end; }

// Whether a control laid out from `begin` over `length` comes before one that starts at
// `other`: mostly before it, as two options laid a pixel into each other are.
bool Beside(int begin, int length, int other) { return begin + length / 2 <= other; }

// The room between two controls keeps what the layout gave, and a little where it made
// them touch or overlap.
int Gap(int end, int other_begin) {
    constexpr int kLeastGap = 2;
    return other_begin - end > 0 ? other_begin - end : kLeastGap;
}

// Places the children of `parent` (`inset_top` lower than laid out) and returns the size
// the container needs to hold them with the margins the layout gave them, at least
// `least_width` wide. Children that start at or beyond `shown_width` lie outside the
// container on purpose (a window that its mode narrows) and do not make it grow. A child
// laid out across the whole container stays across it when the container grows.
QSize LayOut(const std::vector<QtControlView *> &views, const Control *parent, int inset_top, QSize laid_size,
             int shown_width, int least_width = 0) {
    std::vector<Placement> boxes;
    for (QtControlView *view : views) {
        const Control &model = view->Model();
        if (model.Parent() != parent) continue;
        const Control::Geometry &g = model.Place();
        boxes.push_back({view, QRect(g.left / kTwipsPerPixel, g.top / kTwipsPerPixel, g.width / kTwipsPerPixel,
                                     g.height / kTwipsPerPixel)});
    }
    for (Placement &box : boxes) {
        QSize size = box.laid.size().expandedTo(box.view->Needed());
        // A frame's children start below its caption; the frame then holds them.
        int first_child_top = INT_MAX;
        for (QtControlView *view : views) {
            if (view->Model().Parent() == &box.view->Model())
                first_child_top = std::min(first_child_top, view->Model().Top() / kTwipsPerPixel);
        }
        if (first_child_top != INT_MAX) {
            box.children_inset = std::max(0, box.view->ChildrenTop() - first_child_top);
            size = size.expandedTo(LayOut(views, &box.view->Model(), box.children_inset, box.laid.size(), INT_MAX));
        }
        box.width = size.width();
        box.height = box.view->FitHeight(size.height());
    }
    // Left to right, then top to bottom: each control keeps its distance to the ones
    // beside or above it, pushed on by their growth; controls laid out in one column (or
    // row) stay in line, pushed as far as the one pushed most.
    std::vector<Placement *> order;
    for (Placement &box : boxes) order.push_back(&box);
    std::stable_sort(order.begin(), order.end(), [](Placement *a, Placement *b) { return a->laid.x() < b->laid.x(); });
    for (size_t first = 0; first < order.size();) {
        size_t end = first;
        int column = 0;
        for (; end < order.size() && order[end]->laid.x() == order[first]->laid.x(); ++end) {
            Placement &box = *order[end];
            box.x = box.laid.x();
            for (size_t j = 0; j < first; ++j) {
                const Placement &left = *order[j];
                if (!Beside(left.laid.x(), left.laid.width(), box.laid.x()) ||
                    !Overlap(left.laid.y(), left.laid.y() + left.laid.height(), box.laid.y(),
                             box.laid.y() + box.laid.height()))
                    continue;
                box.x = std::max(box.x, left.x + left.width + Gap(left.laid.x() + left.laid.width(), box.laid.x()));
            }
            column = std::max(column, box.x);
        }
        for (; first < end; ++first) order[first]->x = column;
    }
    std::stable_sort(order.begin(), order.end(), [](Placement *a, Placement *b) { return a->laid.y() < b->laid.y(); });
    for (size_t first = 0; first < order.size();) {
        size_t end = first;
        int row = 0;
        for (; end < order.size() && order[end]->laid.y() == order[first]->laid.y(); ++end) {
            Placement &box = *order[end];
            box.y = box.laid.y() + inset_top;
            for (size_t j = 0; j < first; ++j) {
                const Placement &above = *order[j];
                if (!Beside(above.laid.y(), above.laid.height(), box.laid.y()) ||
                    !Overlap(above.laid.x(), above.laid.x() + above.laid.width(), box.laid.x(),
                             box.laid.x() + box.laid.width()))
                    continue;
                box.y =
                    std::max(box.y, above.y + above.height + Gap(above.laid.y() + above.laid.height(), box.laid.y()));
            }
            row = std::max(row, box.y);
        }
        for (; first < end; ++first) order[first]->y = row;
    }
    // A button laid beside a text box in its row ("..." after a path) takes the box's top
    // and height: the two are drawn from different metrics and would sit a few pixels apart.
    for (Placement &button : boxes) {
        if (!dynamic_cast<const CommandButton *>(&button.view->Model())) continue;
        for (const Placement &box : boxes) {
            const auto *text = dynamic_cast<const TextBox *>(&box.view->Model());
            if (!text || text->Styles().multi_line) continue;
            const int middle = box.laid.y() + box.laid.height() / 2;
            if (middle < button.laid.y() || middle > button.laid.y() + button.laid.height() ||
                box.laid.x() + box.laid.width() > button.laid.x() ||
                button.laid.x() - (box.laid.x() + box.laid.width()) > box.laid.height())
                continue;
            button.y = box.y;
            button.height = std::max(box.height, button.view->Needed().height());
            break;
        }
    }
    int laid_left = INT_MAX, laid_right = 0, laid_bottom = 0, right = 0, bottom = 0;
    for (const Placement &box : boxes) {
        if (box.laid.x() >= shown_width) continue;
        laid_left = std::min(laid_left, box.laid.x());
        laid_right = std::max(laid_right, box.laid.x() + box.laid.width());
        laid_bottom = std::max(laid_bottom, box.laid.y() + box.laid.height());
        right = std::max(right, box.x + box.width);
        bottom = std::max(bottom, box.y + box.height);
    }
    const int right_margin = std::max(2, laid_size.width() - laid_right);
    const int bottom_margin = std::max(2, laid_size.height() - laid_bottom);
    QSize size = laid_size.expandedTo(QSize(std::max(least_width, right + right_margin), bottom + bottom_margin));
    constexpr int kSlack = 4;
    for (Placement &box : boxes) {
        bool spans = box.laid.x() < shown_width && box.laid.x() <= laid_left + kSlack &&
                     box.laid.x() + box.laid.width() >= laid_right - kSlack;
        int wider = size.width() - right_margin - (box.x + box.width);
        if (spans && wider > 0) {
            box.width += wider;
            if (box.children_inset >= 0)
                LayOut(views, &box.view->Model(), box.children_inset, box.laid.size(), INT_MAX, box.width);
        }
        box.view->Widget()->setGeometry(box.x, box.y, box.width, box.height);
        // What lies beyond the window's edge is hidden as well: it takes no focus and no key.
        if (shown_width != INT_MAX) box.view->Widget()->setVisible(box.laid.x() < shown_width);
    }
    return size;
}

// The controls of `parent` in reading order, each followed by its own children: rows from
// the top, a control joining the row whose first control it starts beside (above that
// one's middle), each row from the left.
void ReadingOrder(const std::vector<QtControlView *> &views, const Control *parent,
                  std::vector<QtControlView *> &order) {
    std::vector<QtControlView *> children;
    for (QtControlView *view : views) {
        if (view->Model().Parent() == parent) children.push_back(view);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](QtControlView *a, QtControlView *b) { return a->Model().Top() < b->Model().Top(); });
    for (size_t first = 0; first < children.size();) {
        const Control &leader = children[first]->Model();
        const int row_end = leader.Top() + leader.Place().height / 2;
        size_t end = first + 1;
        while (end < children.size() && children[end]->Model().Top() < row_end) ++end;
        std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(first),
                         children.begin() + static_cast<std::ptrdiff_t>(end),
                         [](QtControlView *a, QtControlView *b) { return a->Model().Left() < b->Model().Left(); });
        for (; first < end; ++first) {
            order.push_back(children[first]);
            ReadingOrder(views, &children[first]->Model(), order);
        }
    }
}

}  // namespace

FormWindow::FormWindow(Form &form, bool main_window) : form_(form), main_window_(main_window) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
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
    SetUpKeyboard();
    for (Timer *timer : form.Timers()) views_.push_back(MakeTimerView(*timer, this));
    form.AttachView(this);
    form.on_close_requested = [this] { close(); };
    building_ = false;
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
        auto view = MakeControlView(*control, parent, this);
        if (!view) continue;
        view->Widget()->setObjectName(ToQt(control->Name()));
        widgets[control] = view->Widget();
        control_views_.push_back(view.get());
        views_.push_back(std::move(view));
    }
}

void FormWindow::SetUpKeyboard() {
    // Return presses the form's default button and no other: a focused button is not made
    // the default, so that Return in a text box never opens a picker beside it.
    for (QtControlView *view : control_views_) {
        if (auto *button = qobject_cast<QPushButton *>(view->Widget())) {
            button->setAutoDefault(false);
            button->setDefault(&view->Model() == form_.DefaultButton());
        }
    }
    ReadingOrder(control_views_, &form_, reading_order_);
    // Only the controls that take the focus are chained: a frame in the chain would carry
    // its children along with it.
    QWidget *previous = nullptr;
    for (QtControlView *view : reading_order_) {
        if (view->Widget()->focusPolicy() == Qt::NoFocus) continue;
        if (previous) QWidget::setTabOrder(previous, view->Widget());
        previous = view->Widget();
    }
}

void FormWindow::FocusFirst() {
    auto takes_focus = [this](QWidget *widget) {
        return (widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(this);
    };
    for (QtControlView *view : reading_order_) {
        if (&view->Model() == form_.FirstFocus() && takes_focus(view->Widget())) return view->Widget()->setFocus();
    }
    for (QtControlView *view : reading_order_) {
        if (takes_focus(view->Widget())) return view->Widget()->setFocus();
    }
}

void FormWindow::PlaceOnScreen(QScreen *screen) {
    if (!screen) return;
    adjustSize();
    const QRect area = screen->availableGeometry();
    QRect place(QPoint(), size());
    place.moveCenter(area.center());
    MoveInside(place, area);
}

void FormWindow::MoveInside(QRect place, const QRect &area) {
    // The frame that the window manager adds is not known before it shows: the window is
    // kept inside by its own size, its top left corner never off the area.
    place.moveLeft(std::max(area.left(), std::min(place.left(), area.right() + 1 - place.width())));
    place.moveTop(std::max(area.top(), std::min(place.top(), area.bottom() + 1 - place.height())));
    if (place.topLeft() == pos()) return;
    applying_geometry_ = true;
    move(place.topLeft());
    applying_geometry_ = false;
    form_.AttachView(nullptr);
    form_.Move(place.left() * kTwipsPerPixel, place.top() * kTwipsPerPixel);
    form_.AttachView(this);
}

void FormWindow::BuildMenus(QMenuBar *bar) {
    for (MenuItem *item : form_.MenuBar()) {
        if (auto view = MakeMenuView(*item, bar, nullptr, views_)) views_.push_back(std::move(view));
    }
}

void FormWindow::Relayout() {
    if (building_ || applying_geometry_ || layout_held_) return;
    // The client area reaches just past the lowest control; its width is the form's,
    // less the frame that the layout units count in. Both grow when the controls need it.
    int bottom = 0;
    for (Control *control : form_.Controls()) {
        if (control->Parent() == &form_) bottom = std::max(bottom, control->Top() + control->Place().height);
    }
    QSize laid(std::max(1, form_.Width() / kTwipsPerPixel - 8), std::max(1, bottom / kTwipsPerPixel + 6));
    applying_geometry_ = true;
    client_->setFixedSize(LayOut(control_views_, &form_, 0, laid, laid.width()));
    if (form_.Borders().fixed) layout()->setSizeConstraint(QLayout::SetFixedSize);
    // The main window stands where its form says (a remembered place); a dialog where the
    // Ui placed it, kept on its screen when it grows.
    if (main_window_) move(form_.Left() / kTwipsPerPixel, form_.Top() / kTwipsPerPixel);
    applying_geometry_ = false;
    if (!main_window_ && isVisible() && screen()) {
        adjustSize();
        MoveInside(geometry(), screen()->availableGeometry());
    }
}

void FormWindow::ModelChanged() {
    setWindowTitle(ToQt(form_.Caption()));
    Relayout();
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
    // Escape: the form's Cancel, which may refuse (a required field) or stop work under
    // way; without one, the close box.
    if (main_window_) return;
    if (CommandButton *cancel = form_.CancelButton()) return cancel->Click();
    close();
}

}  // namespace zelk
