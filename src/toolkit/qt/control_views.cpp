// control_views.cpp: one Qt widget per control model, kept in step with it.
#include "toolkit/qt/control_views.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>

#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

QRect ToPixels(const Control::Geometry &g) {
    return QRect(g.left / kTwipsPerPixel, g.top / kTwipsPerPixel, g.width / kTwipsPerPixel,
                 g.height / kTwipsPerPixel);
}

// Shared by every view: place, size, enabled state and tip.
template <typename W>
class WidgetView : public QtControlView {
public:
    WidgetView(Control &control, W *widget) : control_(control), widget_(widget) {
        control.AttachView(this);
    }
    ~WidgetView() override { control_.AttachView(nullptr); }
    void ModelChanged() override {
        QRect place = ToPixels(control_.Place());
        // A caption may need more room in this font than the layout gave it.
        if (GrowsToCaption()) place.setWidth(std::max(place.width(), widget_->sizeHint().width()));
        widget_->setGeometry(place);
        widget_->setEnabled(control_.Enabled());
        widget_->setToolTip(ToQt(control_.ToolTip()));
        Show();
    }
    void RepaintNow() override {
        Show();
        widget_->repaint();
    }
    W *Widget() const override { return widget_; }

protected:
    virtual void Show() = 0;
    virtual bool GrowsToCaption() const { return false; }
    Control &control_;
    W *widget_;
};

// Calls a function on mouse clicks of a widget that has no click signal of its own.
class ClickFilter : public QObject {
public:
    ClickFilter(QObject *parent, std::function<void()> click, std::function<void()> double_click)
        : QObject(parent), click_(std::move(click)), double_click_(std::move(double_click)) {}
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease && click_) click_();
        if (event->type() == QEvent::MouseButtonDblClick && double_click_) double_click_();
        return false;
    }

private:
    std::function<void()> click_, double_click_;
};

class LabelView : public WidgetView<QLabel> {
public:
    LabelView(Label &model, QWidget *parent) : WidgetView(model, new QLabel(parent)), model_(model) {}
    void Show() override { widget_->setText(ToQt(model_.Caption())); }

    bool GrowsToCaption() const override { return true; }

private:
    Label &model_;
};

class ButtonView : public WidgetView<QPushButton> {
public:
    ButtonView(CommandButton &model, QWidget *parent)
        : WidgetView(model, new QPushButton(parent)), model_(model) {
        QObject::connect(widget_, &QPushButton::clicked, [this] { model_.Click(); });
    }
    void Show() override { widget_->setText(ToQt(model_.Caption())); }

private:
    CommandButton &model_;
};

class FrameView : public WidgetView<QGroupBox> {
public:
    FrameView(Frame &model, QWidget *parent) : WidgetView(model, new QGroupBox(parent)), model_(model) {
        widget_->installEventFilter(new ClickFilter(widget_, [this] { model_.Click(); }, nullptr));
    }
    void Show() override { widget_->setTitle(ToQt(model_.Caption())); }

private:
    Frame &model_;
};

class OptionView : public WidgetView<QRadioButton> {
public:
    OptionView(OptionButton &model, QWidget *parent)
        : WidgetView(model, new QRadioButton(parent)), model_(model) {
        // The model keeps the options of a frame exclusive and runs the click handling.
        widget_->setAutoExclusive(false);
        QObject::connect(widget_, &QRadioButton::clicked, [this] {
            model_.Click();
            Show();
        });
    }
    void Show() override {
        widget_->setText(ToQt(model_.Caption()));
        widget_->setChecked(model_.Value());
    }

    bool GrowsToCaption() const override { return true; }

private:
    OptionButton &model_;
};

class CheckView : public WidgetView<QCheckBox> {
public:
    CheckView(CheckBox &model, QWidget *parent) : WidgetView(model, new QCheckBox(parent)), model_(model) {
        QObject::connect(widget_, &QCheckBox::clicked, [this] {
            model_.Click();
            Show();
        });
    }
    void Show() override {
        widget_->setText(ToQt(model_.Caption()));
        widget_->setCheckState(model_.Value() == CheckBox::kGreyed ? Qt::PartiallyChecked
                               : model_.Value()                ? Qt::Checked
                                                               : Qt::Unchecked);
    }

    bool GrowsToCaption() const override { return true; }

private:
    CheckBox &model_;
};

class LineEditView : public WidgetView<QLineEdit> {
public:
    LineEditView(TextBox &model, QWidget *parent) : WidgetView(model, new QLineEdit(parent)), model_(model) {
        widget_->setReadOnly(model.Styles().read_only);
        if (model.Styles().right_aligned) widget_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QObject::connect(widget_, &QLineEdit::textEdited, [this](const QString &text) {
            showing_ = true;
            model_.Type(FromQt(text));
            showing_ = false;
        });
        widget_->installEventFilter(
            new ClickFilter(widget_, [this] { model_.Click(); }, [this] { model_.DoubleClick(); }));
    }
    void Show() override {
        if (showing_) return;
        QString text = ToQt(model_.Text());
        if (widget_->text() != text) widget_->setText(text);
    }

private:
    TextBox &model_;
    bool showing_ = false;
};

class TextEditView : public WidgetView<QPlainTextEdit> {
public:
    TextEditView(TextBox &model, QWidget *parent)
        : WidgetView(model, new QPlainTextEdit(parent)), model_(model) {
        widget_->setReadOnly(model.Styles().read_only);
        widget_->setLineWrapMode(QPlainTextEdit::NoWrap);
        if (model.Styles().monospace) {
            QFont font("DejaVu Sans Mono");
            font.setStyleHint(QFont::Monospace);
            font.setPointSizeF(8.25);
            widget_->setFont(font);
        }
        widget_->viewport()->installEventFilter(
            new ClickFilter(widget_, [this] { SyncSelection(); model_.Click(); },
                            [this] { SyncSelection(); model_.DoubleClick(); }));
    }
    void Show() override {
        QString text = ToQt(model_.Text());
        if (widget_->toPlainText() != text) widget_->setPlainText(text);
    }

private:
    void SyncSelection() {
        QString selected = widget_->textCursor().selectedText();
        std::string bytes = FromQt(selected);
        size_t at = bytes.empty() ? 0 : model_.Text().find(bytes);
        if (at != std::string::npos) model_.Select(at, bytes.size());
    }
    TextBox &model_;
};

// Lets a QListView read a ListBox's lines without copying them.
class LinesModel : public QAbstractListModel {
public:
    explicit LinesModel(const ListBox &model) : model_(model) {}
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : model_.ListCount();
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return ToQt(model_.List(index.row()));
    }
    void Reset() {
        beginResetModel();
        endResetModel();
    }

private:
    const ListBox &model_;
};

class ListView : public WidgetView<QListView> {
public:
    ListView(ListBox &model, QWidget *parent)
        : WidgetView(model, new QListView(parent)), model_(model), lines_(new LinesModel(model)) {
        lines_->setParent(widget_);
        widget_->setModel(lines_);
        widget_->setUniformItemSizes(true);  // keeps lists of tens of thousands of lines quick
        widget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QObject::connect(widget_, &QListView::clicked,
                         [this](const QModelIndex &index) { model_.Click(index.row()); });
        QObject::connect(widget_, &QListView::doubleClicked, [this](const QModelIndex &) { model_.DoubleClick(); });
    }
    void ModelChanged() override {
        // A scan adds lines one by one: show them once, when the event loop next runs.
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, widget_, [this] {
            if (pending_) WidgetView::ModelChanged();
        });
    }
    void Show() override {
        pending_ = false;
        lines_->Reset();
        if (model_.ListIndex() >= 0) {
            QModelIndex index = lines_->index(model_.ListIndex());
            widget_->setCurrentIndex(index);
            widget_->scrollTo(index);
        }
    }

private:
    ListBox &model_;
    LinesModel *lines_;
    bool pending_ = false;
};

class DriveView : public WidgetView<QComboBox> {
public:
    DriveView(DriveList &model, QWidget *parent) : WidgetView(model, new QComboBox(parent)), model_(model) {
        QObject::connect(widget_, qOverload<int>(&QComboBox::activated), [this](int index) {
            model_.Pick(index);
            Show();
        });
    }
    void Show() override {
        if (widget_->count() != static_cast<int>(model_.Drives().size())) {
            widget_->clear();
            QIcon icon = widget_->style()->standardIcon(QStyle::SP_DriveHDIcon);
            for (const std::string &drive : model_.Drives()) widget_->addItem(icon, ToQt(drive));
        }
        for (int i = 0; i < widget_->count(); ++i) {
            if (model_.Drives()[static_cast<size_t>(i)] == model_.Drive()) widget_->setCurrentIndex(i);
        }
    }

private:
    DriveList &model_;
};

class FolderView : public WidgetView<QListWidget> {
public:
    FolderView(FolderList &model, QWidget *parent)
        : WidgetView(model, new QListWidget(parent)), model_(model) {
        widget_->setIconSize(QSize(16, 16));
        QObject::connect(widget_, &QListWidget::itemDoubleClicked, [this](QListWidgetItem *item) {
            if (!model_.DoubleClickEntry(widget_->row(item))) QApplication::beep();
        });
    }
    void Show() override {
        widget_->clear();
        QIcon open = widget_->style()->standardIcon(QStyle::SP_DirOpenIcon);
        QIcon closed = widget_->style()->standardIcon(QStyle::SP_DirIcon);
        for (const FolderList::Entry &entry : model_.Entries()) {
            auto *item = new QListWidgetItem(entry.open ? open : closed,
                                             QString(entry.depth * 2, ' ') + ToQt(entry.label));
            widget_->addItem(item);
        }
        widget_->setCurrentRow(model_.CurrentIndex());
    }

private:
    FolderList &model_;
};

class MenuView : public ControlView {
public:
    MenuView(MenuItem &item, QAction *action) : item_(item), action_(action) {
        item.AttachView(this);
        QObject::connect(action_, &QAction::triggered, [this] {
            item_.Click();
            ModelChanged();
        });
        ModelChanged();
    }
    ~MenuView() override { item_.AttachView(nullptr); }
    void ModelChanged() override {
        // An item shows a tick box once it has been ticked; the option items carry one.
        if (item_.Checked()) action_->setCheckable(true);
        action_->setChecked(item_.Checked());
        action_->setEnabled(item_.ShownEnabled());
    }

private:
    MenuItem &item_;
    QAction *action_;
};

class TimerView : public ControlView {
public:
    TimerView(Timer &timer, QWidget *owner) : timer_(timer), qtimer_(new QTimer(owner)) {
        qtimer_->setInterval(timer.Interval());
        QObject::connect(qtimer_, &QTimer::timeout, [this] { timer_.Tick(); });
        timer.AttachView(this);
        ModelChanged();
    }
    ~TimerView() override { timer_.AttachView(nullptr); }
    void ModelChanged() override {
        if (timer_.Enabled() && !qtimer_->isActive()) qtimer_->start();
        if (!timer_.Enabled()) qtimer_->stop();
    }

private:
    Timer &timer_;
    QTimer *qtimer_;
};

template <typename V, typename M>
std::unique_ptr<QtControlView> Make(M &model, QWidget *parent) {
    auto view = std::make_unique<V>(model, parent);
    view->ModelChanged();
    view->Widget()->show();
    return view;
}

}  // namespace

std::unique_ptr<QtControlView> MakeControlView(Control &control, QWidget *parent) {
    if (auto *c = dynamic_cast<Label *>(&control)) return Make<LabelView>(*c, parent);
    if (auto *c = dynamic_cast<CommandButton *>(&control)) return Make<ButtonView>(*c, parent);
    if (auto *c = dynamic_cast<Frame *>(&control)) return Make<FrameView>(*c, parent);
    if (auto *c = dynamic_cast<OptionButton *>(&control)) return Make<OptionView>(*c, parent);
    if (auto *c = dynamic_cast<CheckBox *>(&control)) return Make<CheckView>(*c, parent);
    if (auto *c = dynamic_cast<TextBox *>(&control)) {
        if (c->Styles().multi_line) return Make<TextEditView>(*c, parent);
        return Make<LineEditView>(*c, parent);
    }
    if (auto *c = dynamic_cast<ListBox *>(&control)) return Make<ListView>(*c, parent);
    if (auto *c = dynamic_cast<DriveList *>(&control)) return Make<DriveView>(*c, parent);
    if (auto *c = dynamic_cast<FolderList *>(&control)) return Make<FolderView>(*c, parent);
    return nullptr;
}

std::unique_ptr<ControlView> MakeMenuView(MenuItem &item, QMenuBar *bar, QMenu *menu,
                                          std::vector<std::unique_ptr<ControlView>> &views) {
    if (item.IsSeparator()) {
        if (menu) menu->addSeparator();
        return nullptr;
    }
    if (!item.Items().empty()) {
        QMenu *sub = menu ? menu->addMenu(ToQt(item.Caption())) : bar->addMenu(ToQt(item.Caption()));
        std::vector<ControlView *> children;
        for (MenuItem *child : item.Items()) {
            if (auto view = MakeMenuView(*child, bar, sub, views)) {
                children.push_back(view.get());
                views.push_back(std::move(view));
            }
        }
        // A handler wired after the window was made un-greys its item the next time the
        // menu opens.
        QObject::connect(sub, &QMenu::aboutToShow, [children] {
            for (ControlView *child : children) child->ModelChanged();
        });
        return std::make_unique<MenuView>(item, sub->menuAction());
    }
    QAction *action = menu ? menu->addAction(ToQt(item.Caption())) : bar->addAction(ToQt(item.Caption()));
    return std::make_unique<MenuView>(item, action);
}

std::unique_ptr<ControlView> MakeTimerView(Timer &timer, QWidget *owner) {
    return std::make_unique<TimerView>(timer, owner);
}

}  // namespace zelk
