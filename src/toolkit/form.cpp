// form.cpp: a window and its life.
#include "toolkit/form.h"

namespace zelk {

void Form::EnsureLoaded() {
    if (loaded_) return;
    loaded_ = true;
    close_requested_ = false;
    OnLoad();
}

void Form::Unload() {
    if (!loaded_) return;
    OnUnload();
    loaded_ = false;
}

void Form::RequestClose() {
    close_requested_ = true;
    if (on_close_requested) on_close_requested();
}

void Form::Register(std::initializer_list<Control *> controls) {
    controls_.insert(controls_.end(), controls.begin(), controls.end());
}

void Form::RegisterMenus(std::initializer_list<MenuItem *> top_level) {
    menu_bar_.insert(menu_bar_.end(), top_level.begin(), top_level.end());
}

}  // namespace zelk
