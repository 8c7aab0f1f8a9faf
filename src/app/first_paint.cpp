// first_paint.cpp: the main window's first finished paint on the monotonic clock.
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

// Sees every paint event of the application; at the first one of the main window or a
// control in it, asks to be called back from the event loop: the window's paint, all its
// controls and the flush to the screen run in one go before the loop takes the next event.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QtUi &ui, const Form &form) : QObject(qApp), ui_(ui), form_(form) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        QWidget *window = ui_.WindowOf(form_);
        if (!window || static_cast<QWidget *>(watched)->window() != window) return false;
        qApp->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::fprintf(stderr, "first paint: %lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
            deleteLater();
        });
        return false;
    }

private:
    QtUi &ui_;
    const Form &form_;
};

}  // namespace

void ReportFirstPaintWhenAsked(QtUi &ui, const Form &form) {
    const char *asked = std::getenv("ZELK_FIRST_PAINT");
    if (!asked || !*asked) return;
    qApp->installEventFilter(new FirstPaintWatch(ui, form));
}

}  // namespace zelk
