// autopilot.cpp: plays a short script against the real window.
#include "app/autopilot.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/list_box.h"
#include "toolkit/qt/qt_ui.h"

namespace zelk {
namespace {

MenuItem *FindMenu(const std::vector<MenuItem *> &items, const std::string &name) {
    for (MenuItem *item : items) {
        if (item->Name() == name) return item;
        if (MenuItem *found = FindMenu(item->Items(), name)) return found;
    }
    return nullptr;
}

void Click(Form &form, const std::string &name) {
    for (Control *control : form.Controls()) {
        if (control->Name() != name) continue;
        if (auto *button = dynamic_cast<CommandButton *>(control)) button->Click();
        if (auto *option = dynamic_cast<OptionButton *>(control)) option->Click();
        if (auto *frame = dynamic_cast<Frame *>(control)) frame->Click();
        return;
    }
    if (MenuItem *item = FindMenu(form.MenuBar(), name)) item->Click();
}

void Print(Form &form) {
    std::printf("caption: %s\n", form.Caption().c_str());
    for (Control *control : form.Controls()) {
        if (auto *list = dynamic_cast<ListBox *>(control)) {
            for (const std::string &line : list->Lines())
                std::printf("%s: %s\n", list->Name().c_str(), line.c_str());
        }
        if (auto *text = dynamic_cast<TextBox *>(control))
            std::printf("%s: %s\n", text->Name().c_str(), text->Text().c_str());
        if (auto *button = dynamic_cast<CommandButton *>(control))
            std::printf("%s: %s\n", button->Name().c_str(), button->Caption().c_str());
    }
    std::fflush(stdout);
}

struct Pilot {
    QtUi &ui;
    Form &form;
    std::vector<std::string> steps;
    size_t next = 0;

    void Step() {
        if (next >= steps.size()) return;
        std::istringstream in(steps[next++]);
        std::string verb, argument;
        in >> verb;
        std::getline(in >> std::ws, argument);
        int delay = 50;
        if (verb == "click") Click(form, argument);
        if (verb == "wait") delay = std::stoi(argument);
        if (verb == "print") Print(form);
        if (verb == "snapshot") {
            if (QWidget *window = ui.WindowOf(form)) window->grab().save(ToQt(argument));
        }
        if (verb == "close") {
            if (QWidget *window = ui.WindowOf(form)) window->close();
        }
        QTimer::singleShot(delay, [this] { Step(); });
    }
};

}  // namespace

void StartAutopilot(QtUi &ui, Form &form, const std::string &script) {
    auto pilot = std::make_shared<Pilot>(Pilot{ui, form, {}});
    std::istringstream in(script);
    std::string step;
    while (std::getline(in, step, ';')) {
        if (step.find_first_not_of(' ') != std::string::npos) pilot->steps.push_back(step);
    }
    // The pilot lives as long as the event loop needs it.
    static std::shared_ptr<Pilot> keep;
    keep = pilot;
    QTimer::singleShot(200, [pilot] { pilot->Step(); });
}

}  // namespace zelk
