// control_views.cpp: one Qt widget per control model, kept in step with it.
#include "toolkit/qt/control_views.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

#include "toolkit/controls.h"
#include "toolkit/drives.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

QRect ToPixels(const Control::Geometry &g) {
    return QRect(g.left / kTwipsPerPixel, g.top / kTwipsPerPixel, g.width / kTwipsPerPixel, g.height / kTwipsPerPixel);
}

// A caption as shown: "&&" is one '&', a single '&' marks the mnemonic and takes no room.
QString ShownCaption(const QString &caption) {
    QString shown;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        shown += caption[i];
    }
    return shown;
}

// Shared by every view: place, size, enabled state and tip.
template <typename W>
class WidgetView : public QtControlView {
public:
    WidgetView(Control &control, W *widget) : control_(control), widget_(widget) { control.AttachView(this); }
    ~WidgetView() override { control_.AttachView(nullptr); }
    void ModelChanged() override {
        widget_->setEnabled(control_.Enabled());
        widget_->setToolTip(ToQt(control_.ToolTip()));
        Show();
        if (host_) {
            host_->Relayout();
        } else {
            widget_->setGeometry(ToPixels(control_.Place()));
        }
    }
    void RepaintNow() override {
        Show();
        if (host_) host_->Relayout();
        widget_->repaint();
    }
    W *Widget() const override { return widget_; }
    Control &Model() const override { return control_; }
    QSize Needed() const override { return widget_->sizeHint(); }
    void SetHost(LayoutHost *host) { host_ = host; }

protected:
    virtual void Show() = 0;
    int FrameWidth() const { return widget_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget_); }
    // One line of the widget's font, with the frame around it.
    int LineHeight() const { return widget_->fontMetrics().height() + 2 * FrameWidth(); }
    int ScrollBarHeight() const { return widget_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget_); }
    Control &control_;
    W *widget_;
    LayoutHost *host_ = nullptr;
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

private:
    Label &model_;
};

class ButtonView : public WidgetView<QPushButton> {
public:
    ButtonView(CommandButton &model, QWidget *parent) : WidgetView(model, new QPushButton(parent)), model_(model) {
        QObject::connect(widget_, &QPushButton::clicked, [this] { model_.Click(); });
    }
    void Show() override { widget_->setText(ToQt(model_.Caption())); }
    // The text and the button's margins; not the style's wide default, so that a one-letter
    // button stays as narrow as it was laid out.
    QSize Needed() const override {
        const QFontMetrics metrics = widget_->fontMetrics();
        const int margin = widget_->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget_);
        return {metrics.horizontalAdvance(ShownCaption(widget_->text())) + 2 * (margin + FrameWidth()),
                metrics.height() + 2 * FrameWidth() + 2};
    }

private:
    CommandButton &model_;
};

// A group box that tells where its caption ends.
class GroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    QRect CaptionRect() const {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    }
    QRect ContentsRect() const {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    }
};

class FrameView : public WidgetView<GroupBox> {
public:
    FrameView(Frame &model, QWidget *parent) : WidgetView(model, new GroupBox(parent)), model_(model) {
        // The caption sits in the border line, as a frame's does, whatever the style's
        // own group box looks like.
        widget_->setStyleSheet(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: 0.6em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 0.5em; padding: 0 0.25em; }");
        widget_->installEventFilter(new ClickFilter(
            widget_, [this] { model_.Click(); }, nullptr));
    }
    void Show() override { widget_->setTitle(ToQt(model_.Caption())); }
    QSize Needed() const override {
        QRect caption = widget_->CaptionRect();
        return {caption.right() + 1 + widget_->fontMetrics().averageCharWidth(), ChildrenTop() + 4};
    }
    int ChildrenTop() const override {
        int below_caption = widget_->title().isEmpty() ? 0 : widget_->CaptionRect().bottom() + 2;
        return std::max(below_caption, widget_->ContentsRect().top() + 1);
    }

private:
    Frame &model_;
};

// An option or check box that takes a click anywhere on it, its whole caption included:
// the style's own hit area ends short of the text in some styles.
template <typename Button>
class WholeAreaButton : public Button {
public:
    using Button::Button;

protected:
    bool hitButton(const QPoint &pos) const override { return this->rect().contains(pos); }
};

class OptionView : public WidgetView<QRadioButton> {
public:
    OptionView(OptionButton &model, QWidget *parent)
        : WidgetView(model, new WholeAreaButton<QRadioButton>(parent)), model_(model) {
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

private:
    OptionButton &model_;
};

class CheckView : public WidgetView<QCheckBox> {
public:
    CheckView(CheckBox &model, QWidget *parent)
        : WidgetView(model, new WholeAreaButton<QCheckBox>(parent)), model_(model) {
        QObject::connect(widget_, &QCheckBox::clicked, [this] {
            model_.Click();
            Show();
        });
    }
    void Show() override {
        widget_->setText(ToQt(model_.Caption()));
        widget_->setCheckState(model_.Value() == CheckBox::kGreyed ? Qt::PartiallyChecked
                               : model_.Value()                    ? Qt::Checked
                                                                   : Qt::Unchecked);
    }

private:
    CheckBox &model_;
};

class LineEditView : public WidgetView<QLineEdit> {
public:
    LineEditView(TextBox &model, QWidget *parent) : WidgetView(model, new QLineEdit(parent)), model_(model) {
        widget_->setReadOnly(model.Styles().read_only);
        if (model.Styles().read_only) {
            // A box that only shows a value (a count) stays readable when it is disabled.
            QPalette palette = widget_->palette();
            palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
            palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
            widget_->setPalette(palette);
        }
        if (model.Styles().right_aligned) widget_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QObject::connect(widget_, &QLineEdit::textEdited, [this](const QString &text) {
            showing_ = true;
            model_.Type(FromQt(text));
            showing_ = false;
        });
        widget_->installEventFilter(new ClickFilter(
            widget_, [this] { model_.Click(); }, [this] { model_.DoubleClick(); }));
    }
    void Show() override {
        if (showing_) return;
        QString text = ToQt(model_.Text());
        if (widget_->text() != text) widget_->setText(text);
    }
    // A box that shows a value is as wide as the value; one that the user types into
    // scrolls its text and keeps its width, so that typing never moves the window.
    QSize Needed() const override {
        if (!widget_->isReadOnly()) return {0, widget_->sizeHint().height()};
        QMargins margins = widget_->textMargins();
        return {widget_->fontMetrics().horizontalAdvance(widget_->text()) + margins.left() + margins.right() +
                    2 * FrameWidth() + widget_->fontMetrics().averageCharWidth(),
                widget_->sizeHint().height()};
    }

private:
    TextBox &model_;
    bool showing_ = false;
};

class TextEditView : public WidgetView<QPlainTextEdit> {
public:
    TextEditView(TextBox &model, QWidget *parent) : WidgetView(model, new QPlainTextEdit(parent)), model_(model) {
        widget_->setReadOnly(model.Styles().read_only);
        widget_->setLineWrapMode(QPlainTextEdit::NoWrap);
        if (model.Styles().monospace) {
            // The desktop's fixed-width font: ASCII art and box drawing only line up in one.
            QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setPointSizeF(8.25);
            widget_->setFont(font);
        }
        widget_->viewport()->installEventFilter(new ClickFilter(
            widget_,
            [this] {
                SyncSelection();
                model_.Click();
            },
            [this] {
                SyncSelection();
                model_.DoubleClick();
            }));
    }
    void Show() override {
        QString text = ToQt(model_.Text());
        if (widget_->toPlainText() != text) widget_->setPlainText(text);
    }
    // Scrolls what does not fit; one line shows whole above a scroll bar.
    QSize Needed() const override { return {0, LineHeight() + ScrollBarHeight()}; }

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
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : model_.ListCount(); }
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
        QObject::connect(widget_, &QListView::clicked, [this](const QModelIndex &index) { model_.Click(index.row()); });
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
    QSize Needed() const override { return {0, LineHeight() + ScrollBarHeight()}; }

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
    // A long mount point is cut in the closed list and shown whole when it opens.
    QSize Needed() const override { return {0, widget_->sizeHint().height()}; }

private:
    DriveList &model_;
};

class FolderView : public WidgetView<QListWidget> {
public:
    FolderView(FolderList &model, QWidget *parent) : WidgetView(model, new QListWidget(parent)), model_(model) {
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
            auto *item =
                new QListWidgetItem(entry.open ? open : closed, QString(entry.depth * 2, ' ') + ToQt(entry.label));
            widget_->addItem(item);
        }
        widget_->setCurrentRow(model_.CurrentIndex());
    }
    QSize Needed() const override {
        return {0, std::max(LineHeight(), widget_->iconSize().height() + 2 * FrameWidth()) + ScrollBarHeight()};
    }

private:
    FolderList &model_;
};

class ProgressView : public WidgetView<QProgressBar> {
public:
    ProgressView(ProgressBar &model, QWidget *parent) : WidgetView(model, new QProgressBar(parent)), model_(model) {
        widget_->setTextVisible(true);
        widget_->setAlignment(Qt::AlignCenter);
    }
    void Show() override {
        widget_->setRange(0, std::max(1, model_.Maximum()));
        widget_->setValue(model_.Value());
        // The bar's text is a format: '%' is written "%%".
        widget_->setFormat(ToQt(model_.Text()).replace('%', "%%"));
    }
    QSize Needed() const override {
        return {widget_->fontMetrics().horizontalAdvance(widget_->text()) + 2 * FrameWidth(),
                widget_->fontMetrics().height() + 2 * FrameWidth()};
    }

private:
    ProgressBar &model_;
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
std::unique_ptr<QtControlView> Make(M &model, QWidget *parent, LayoutHost *host) {
    auto view = std::make_unique<V>(model, parent);
    view->SetHost(host);
    view->ModelChanged();
    view->Widget()->show();
    return view;
}

}  // namespace

std::unique_ptr<QtControlView> MakeControlView(Control &control, QWidget *parent, LayoutHost *host) {
    if (auto *c = dynamic_cast<Label *>(&control)) return Make<LabelView>(*c, parent, host);
    if (auto *c = dynamic_cast<CommandButton *>(&control)) return Make<ButtonView>(*c, parent, host);
    if (auto *c = dynamic_cast<Frame *>(&control)) return Make<FrameView>(*c, parent, host);
    if (auto *c = dynamic_cast<OptionButton *>(&control)) return Make<OptionView>(*c, parent, host);
    if (auto *c = dynamic_cast<CheckBox *>(&control)) return Make<CheckView>(*c, parent, host);
    if (auto *c = dynamic_cast<TextBox *>(&control)) {
        if (c->Styles().multi_line) return Make<TextEditView>(*c, parent, host);
        return Make<LineEditView>(*c, parent, host);
    }
    if (auto *c = dynamic_cast<ListBox *>(&control)) return Make<ListView>(*c, parent, host);
    if (auto *c = dynamic_cast<DriveList *>(&control)) return Make<DriveView>(*c, parent, host);
    if (auto *c = dynamic_cast<FolderList *>(&control)) return Make<FolderView>(*c, parent, host);
    if (auto *c = dynamic_cast<ProgressBar *>(&control)) return Make<ProgressView>(*c, parent, host);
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
