// form.cpp: a window and its life.
#include "toolkit/form.h"

#include <cstdio>
#include <cstdlib>

namespace zelk {

namespace {

std::vector<Form *> &LiveForms() {
    static std::vector<Form *> forms;
    return forms;
}

void ForEachMenuItem(const std::vector<MenuItem *> &items, const std::function<void(MenuItem &)> &visit) {
    for (MenuItem *item : items) {
        visit(*item);
        ForEachMenuItem(item->Items(), visit);
    }
}

}  // namespace

Form::Form(std::string name, Geometry geometry, std::string caption, Border border)
    : Control(std::move(name), nullptr, geometry), caption_(std::move(caption)), border_(border) {
    LiveForms().push_back(this);
}

Form::~Form() {
    // A window still showing the form would call into controls that are gone by now: the
    // owner of a form lets its window go first (QtUi::ShowMain's MainWindow).
    if (View()) {
        std::fprintf(stderr, "zelk: the form %s was destroyed while its window showed it\n", Name().c_str());
        std::abort();
    }
    std::erase(LiveForms(), this);
}

const std::vector<Form *> &Form::AllForms() { return LiveForms(); }

void Form::EnsureLoaded() {
    if (loaded_) return;
    if (!layout_kept_) KeepLayouts();
    loaded_ = true;
    close_requested_ = false;
    OnLoad();
}

void Form::Unload() {
    if (!loaded_) return;
    OnUnload();
    loaded_ = false;
    RestoreLayouts();
}

bool Form::Close() {
    if (!loaded_) return true;
    if (!QueryClose()) {
        close_requested_ = false;
        return false;
    }
    Unload();
    return true;
}

void Form::RequestClose() {
    close_requested_ = true;
    if (on_close_requested) {
        on_close_requested();
    } else {
        Close();
    }
}

void Form::KeepLayouts() {
    layout_kept_ = true;
    KeepLayout();
    for (Control *control : controls_) control->KeepLayout();
    ForEachMenuItem(menu_bar_, [](MenuItem &item) { item.KeepLayout(); });
    for (Timer *timer : timers_) timer->KeepLayout();
}

void Form::RestoreLayouts() {
    for (Control *control : controls_) control->RestoreLayout();
    ForEachMenuItem(menu_bar_, [](MenuItem &item) { item.RestoreLayout(); });
    for (Timer *timer : timers_) timer->RestoreLayout();
    RestoreLayout();
}

void Form::Register(std::initializer_list<Control *> controls) {
    controls_.insert(controls_.end(), controls.begin(), controls.end());
}

void Form::RegisterMenus(std::initializer_list<MenuItem *> top_level) {
    menu_bar_.insert(menu_bar_.end(), top_level.begin(), top_level.end());
}

}  // namespace zelk
