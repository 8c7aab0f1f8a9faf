// list_box.h: a list of text lines with one selected line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/control.h"

namespace zelk {

class ListBox : public Control {
public:
    using Control::Control;

    void AddItem(std::string line);
    void Clear();
    int ListCount() const { return static_cast<int>(lines_.size()); }
    // Line i, from 0; an index out of range reads as the empty text.
    const std::string &List(int i) const;
    // Replaces line i; an index out of range changes nothing.
    void SetList(int i, std::string line);
    const std::vector<std::string> &Lines() const { return lines_; }

    // Marks beside a line's text, which stays as the window's code wrote it: a failed line
    // is drawn in the desktop's error colour, and a line's tip (why it failed, say) shows
    // when the mouse rests on it. A new or cleared list has no marks; replacing a line's
    // text keeps them.
    void MarkFailed(int i);
    bool LineFailed(int i) const;
    // The first failed line, or -1.
    int FirstFailed() const;
    void SetLineTip(int i, std::string tip);
    const std::string &LineTip(int i) const;

    // The line the list scrolls into view, without selecting it, when it is shown next:
    // the one replaced last (a run marks the archive it is on), or the one ShowLine names.
    // Lines added to a list whose end shows keep the end in view; a cleared list shows
    // its top. The serial numbers tell a view what happened since it last looked.
    int LineToShow() const { return line_to_show_; }
    unsigned ShowSerial() const { return show_serial_; }
    unsigned ClearSerial() const { return clear_serial_; }
    void ShowLine(int i);

    // -1 when no line is selected.
    int ListIndex() const { return list_index_; }
    // Selects line i (scrolling it into view); -1 clears the selection, other values
    // out of range change nothing.
    void SetListIndex(int i);

    // Repaints the list now, even while a run holds back the window's events.
    void Refresh();
    int RefreshCount() const { return refresh_count_; }

    std::function<void()> on_double_click;
    void DoubleClick() {
        if (on_double_click) on_double_click();
    }

    // The selection that the user makes; the same as SetListIndex.
    std::function<void()> on_click;
    void Click(int i) {
        SetListIndex(i);
        if (on_click) on_click();
    }

protected:
    void KeepOwnLayout() override { layout_lines_ = lines_; }
    void RestoreOwnLayout() override {
        lines_ = layout_lines_;
        marks_.assign(lines_.size(), {});
        list_index_ = -1;
        line_to_show_ = -1;
        ++clear_serial_;
    }

private:
    struct Marks {
        bool failed = false;
        std::string tip;
    };
    std::vector<std::string> lines_;
    std::vector<Marks> marks_;
    int line_to_show_ = -1;
    unsigned show_serial_ = 0;
    unsigned clear_serial_ = 0;
    std::vector<std::string> layout_lines_;
    int list_index_ = -1;
    int refresh_count_ = 0;
};

}  // namespace zelk
