// first_paint.cpp: work that waits for a window's first finished paint.
#include "app/first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

// Sees every paint event of the application until the first one of a window it waits for
// (or of a control in it), then asks the event loop to call back once that paint is done.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(std::function<bool(QWidget *)> which, std::function<void()> then)
        : QObject(qApp), which_(std::move(which)), then_(std::move(then)) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || done_) return false;
        if (!which_(static_cast<QWidget *>(watched)->window())) return false;
        done_ = true;
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            then_();
            deleteLater();
        });
        return false;
    }

private:
    std::function<bool(QWidget *)> which_;
    std::function<void()> then_;
    bool done_ = false;
};

}  // namespace

void AfterFirstPaint(std::function<bool(QWidget *window)> which, std::function<void()> then) {
    qApp->installEventFilter(new FirstPaintWatch(std::move(which), std::move(then)));
}

void ReportFirstPaintWhenAsked(QtUi &ui, const Form &form) {
    const char *asked = std::getenv("ZELK_FIRST_PAINT");
    if (!asked || !*asked) return;
    AfterFirstPaint([&ui, &form](QWidget *window) { return window == ui.WindowOf(form); },
                    [] {
                        timespec now{};
                        ::clock_gettime(CLOCK_MONOTONIC, &now);
                        std::fprintf(stderr, "first paint: %lld.%09ld\n", static_cast<long long>(now.tv_sec),
                                     now.tv_nsec);
                    });
}

}  // namespace zelk
