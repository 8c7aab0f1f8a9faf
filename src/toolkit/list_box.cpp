// list_box.cpp: a list of text lines with one selected line.
#include "toolkit/list_box.h"

namespace zelk {

void ListBox::AddItem(std::string line) {
    lines_.push_back(std::move(line));
    marks_.emplace_back();
    Changed();
}

void ListBox::Clear() {
    lines_.clear();
    marks_.clear();
    list_index_ = -1;
    line_to_show_ = -1;
    ++clear_serial_;
    Changed();
}

const std::string &ListBox::List(int i) const {
    static const std::string empty;
    if (i < 0 || i >= ListCount()) return empty;
    return lines_[static_cast<size_t>(i)];
}

void ListBox::SetList(int i, std::string line) {
    if (i < 0 || i >= ListCount()) return;
    lines_[static_cast<size_t>(i)] = std::move(line);
    line_to_show_ = i;
    ++show_serial_;
    Changed();
}

void ListBox::MarkFailed(int i) {
    if (i < 0 || i >= ListCount()) return;
    marks_[static_cast<size_t>(i)].failed = true;
    Changed();
}

bool ListBox::LineFailed(int i) const { return i >= 0 && i < ListCount() && marks_[static_cast<size_t>(i)].failed; }

int ListBox::FirstFailed() const {
    for (int i = 0; i < ListCount(); ++i) {
        if (marks_[static_cast<size_t>(i)].failed) return i;
    }
    return -1;
}

void ListBox::SetLineTip(int i, std::string tip) {
    if (i < 0 || i >= ListCount()) return;
    marks_[static_cast<size_t>(i)].tip = std::move(tip);
    Changed();
}

const std::string &ListBox::LineTip(int i) const {
    static const std::string none;
    return i >= 0 && i < ListCount() ? marks_[static_cast<size_t>(i)].tip : none;
}

void ListBox::ShowLine(int i) {
    if (i < 0 || i >= ListCount()) return;
    line_to_show_ = i;
    ++show_serial_;
    Changed();
}

void ListBox::SetListIndex(int i) {
    if (i < -1 || i >= ListCount()) return;
    list_index_ = i;
    Changed();
}

void ListBox::Refresh() {
    ++refresh_count_;
    RepaintView();
}

}  // namespace zelk
