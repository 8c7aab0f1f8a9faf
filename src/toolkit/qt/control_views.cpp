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
#include <QIcon>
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
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QVariant>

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

// The byte offset in `text` (the model's UTF-8, line breaks as CR LF, LF or CR) of the
// character at `position` of what a Qt widget shows of it, where every line break is one
// character and a character beyond the Basic Multilingual Plane is two.
size_t ByteOffset(const std::string &text, int position) {
    size_t at = 0;
    for (int shown = 0; shown < position && at < text.size(); ++shown) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            at += 2;
            continue;
        }
        size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        if (length == 4) ++shown;  // a surrogate pair in the widget
        at = std::min(text.size(), at + length);
    }
    return at;
}

// A text as a plain-text widget holds it: every line break one LF.
QString OneBreakForm(const std::string &text) {
    QString shown = ToQt(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace('\r', '\n');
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

// The mouse on a text box: the widget's selection reaches the model before its click or
// double click handler reads it.
ClickFilter *TextBoxClicks(QObject *parent, TextBox &model, std::function<void()> sync_selection) {
    return new ClickFilter(
        parent,
        [&model, sync_selection] {
            sync_selection();
            model.Click();
        },
        [&model, sync_selection] {
            sync_selection();
            model.DoubleClick();
        });
}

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
        // As much room after the caption as before it, so that it never runs into the
        // frame's rounded corner.
        QRect caption = widget_->CaptionRect();
        return {caption.right() + 1 + std::max(caption.left(), widget_->fontMetrics().averageCharWidth()),
                ChildrenTop() + 4};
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
        widget_->installEventFilter(TextBoxClicks(widget_, model_, [this] { SyncSelection(); }));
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
    void SyncSelection() {
        const std::string &text = model_.Text();
        if (!widget_->hasSelectedText()) {
            model_.Select(ByteOffset(text, widget_->cursorPosition()), 0);
            return;
        }
        const int start = widget_->selectionStart();
        const size_t from = ByteOffset(text, start);
        model_.Select(from, ByteOffset(text, start + static_cast<int>(widget_->selectedText().size())) - from);
    }
    TextBox &model_;
    bool showing_ = false;
};

class TextEditView : public WidgetView<QPlainTextEdit> {
public:
    TextEditView(TextBox &model, QWidget *parent) : WidgetView(model, new QPlainTextEdit(parent)), model_(model) {
        widget_->setReadOnly(model.Styles().read_only);
        widget_->setLineWrapMode(QPlainTextEdit::NoWrap);
        widget_->setTabChangesFocus(true);
        if (model.Styles().monospace) {
            // The desktop's fixed-width font: ASCII art and box drawing only line up in one.
            QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setPointSizeF(8.25);
            widget_->setFont(font);
        }
        widget_->viewport()->installEventFilter(TextBoxClicks(widget_, model_, [this] { SyncSelection(); }));
    }
    // Writes the widget only when the text itself changed: the model keeps the line
    // breaks it was given (CR LF), the widget one LF each, and writing it again would take
    // the user's selection and scroll position away.
    void Show() override {
        if (widget_->toPlainText() != OneBreakForm(model_.Text())) widget_->setPlainText(ToQt(model_.Text()));
    }
    // Scrolls what does not fit; one line shows whole above a scroll bar.
    QSize Needed() const override { return {0, LineHeight() + ScrollBarHeight()}; }

private:
    // The selection as the model counts it: bytes of its own text, so that a selection
    // across a line break holds the CR LF the text holds there.
    void SyncSelection() {
        const QTextCursor cursor = widget_->textCursor();
        const std::string &text = model_.Text();
        const size_t from = ByteOffset(text, cursor.selectionStart());
        model_.Select(from, ByteOffset(text, cursor.selectionEnd()) - from);
    }
    TextBox &model_;
};

// The desktop's colour for what failed (the "negative text" of KDE's and GNOME's
// schemes), a shade lighter on a dark palette so that it stays readable.
QColor ErrorColour(const QPalette &palette) {
    const bool dark = palette.color(QPalette::Base).lightness() < 128;
    return dark ? QColor(0xf0, 0x6e, 0x7a) : QColor(0xda, 0x44, 0x53);
}

// Lets a QListView read a ListBox's lines without copying them.
class LinesModel : public QAbstractListModel {
public:
    LinesModel(const ListBox &model, const QListView &view) : model_(model), view_(view) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : model_.ListCount(); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid()) return {};
        const int row = index.row();
        switch (role) {
            case Qt::DisplayRole:
                return ToQt(model_.List(row));
            case Qt::ForegroundRole:
                if (model_.LineFailed(row)) return ErrorColour(view_.palette());
                return {};
            case Qt::ToolTipRole:
                return LineTip(row);
            default:
                return {};
        }
    }
    // What resting the mouse on a line shows: the whole line when the list cuts it, and
    // the line's own tip.
    QString LineTip(int row) const {
        QString tip = ToQt(model_.LineTip(row));
        const QString line = ToQt(model_.List(row));
        const int room = view_.viewport()->width() - 2 * kLinePadding;
        if (view_.fontMetrics().horizontalAdvance(line) > room) tip = tip.isEmpty() ? line : line + "\n" + tip;
        return tip;
    }
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    static constexpr int kLinePadding = 3;

private:
    const ListBox &model_;
    const QListView &view_;
};

// Every line one height, known before the list has a line, so that the list can be sized
// to whole lines.
class LineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static int LineHeight(const QFontMetrics &metrics) { return metrics.height() + 2; }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), LineHeight(option.fontMetrics)};
    }
};

class ListView : public WidgetView<QListView> {
public:
    ListView(ListBox &model, QWidget *parent)
        : WidgetView(model, new QListView(parent)), model_(model), lines_(new LinesModel(model, *widget_)) {
        lines_->setParent(widget_);
        widget_->setModel(lines_);
        widget_->setItemDelegate(new LineDelegate(widget_));
        widget_->setUniformItemSizes(true);  // keeps lists of tens of thousands of lines quick
        widget_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // A line too long for the list ends in "…" and shows whole in its tip.
        widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget_->setTextElideMode(Qt::ElideRight);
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
        QScrollBar *bar = widget_->verticalScrollBar();
        const bool cleared = model_.ClearSerial() != shown_clears_;
        const bool end_showed = bar->value() >= bar->maximum();
        const bool grew = !cleared && model_.ListCount() > shown_count_;
        const int scrolled = cleared ? 0 : bar->value();
        lines_->Reset();
        bar->setValue(scrolled);
        if (model_.ListIndex() >= 0) {
            QModelIndex index = lines_->index(model_.ListIndex());
            widget_->setCurrentIndex(index);
            widget_->scrollTo(index);
        }
        if (model_.ShowSerial() != shown_serial_ && model_.LineToShow() >= 0) {
            widget_->scrollTo(lines_->index(model_.LineToShow()));
        } else if (grew && end_showed && model_.ListIndex() < 0) {
            widget_->scrollToBottom();
        }
        shown_clears_ = model_.ClearSerial();
        shown_serial_ = model_.ShowSerial();
        shown_count_ = model_.ListCount();
    }
    QSize Needed() const override { return {0, LineHeight() + ScrollBarHeight()}; }
    // Whole lines, none cut at the bottom.
    int FitHeight(int height) const override {
        const int frame = 2 * widget_->frameWidth();
        const int line = LineDelegate::LineHeight(widget_->fontMetrics());
        const int lines = std::max(1, (height - frame + line - 1) / line);
        return frame + lines * line;
    }

private:
    ListBox &model_;
    LinesModel *lines_;
    bool pending_ = false;
    unsigned shown_clears_ = 0;
    unsigned shown_serial_ = 0;
    int shown_count_ = 0;
};

// The style's icon for `which`, made once for the program: a standard icon reads and decodes
// every size of its image files, and each drive and folder list asked for its own at every
// refresh (most of what building the main window cost before its first paint). The frames'
// style sheets change their border and caption only, never an icon, so the application's
// style answers for every list; the icons go with it.
QIcon StandardIcon(QStyle::StandardPixmap which) {
    QStyle *style = QApplication::style();
    const QByteArray key = "zelk_standard_icon_" + QByteArray::number(static_cast<int>(which));
    if (const QVariant cached = style->property(key.constData()); cached.isValid()) return cached.value<QIcon>();
    const QIcon icon = style->standardIcon(which);
    style->setProperty(key.constData(), QVariant::fromValue(icon));
    return icon;
}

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
            QIcon icon = StandardIcon(QStyle::SP_DriveHDIcon);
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
    void ModelChanged() override {
        // A move followed by a refresh (MakeDir, "same dir") reads a folder of many thousands
        // once, when the event loop next runs, not once for each.
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(0, widget_, [this] {
            if (pending_) WidgetView::ModelChanged();
        });
    }
    void Show() override {
        pending_ = false;
        widget_->clear();
        QIcon open = StandardIcon(QStyle::SP_DirOpenIcon);
        QIcon closed = StandardIcon(QStyle::SP_DirIcon);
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
    bool pending_ = false;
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
