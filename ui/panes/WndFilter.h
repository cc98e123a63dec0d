// The filter pane: one box per filter of the current bed with its name, its
// input and output tracks and its interval and overlap, and buttons to
// start, stop and delete it. Add Filter opens the Add Filter dialog.
#pragma once
#include <cstdint>
#include <string>

#include "ui/panes/WndBar.h"

class DISPLAY;
class FilterBase;

inline constexpr uint64_t ID_FILTER_START = 1855;
inline constexpr uint64_t ID_FILTER_STOP = 1856;
inline constexpr uint64_t ID_FILTER_DELETE = 1857;
inline constexpr uint64_t ID_FILTER_ADD = 1858;

class CWndFilter : public CWndBarList {
    Q_OBJECT
public:
    explicit CWndFilter(QWidget* parent = nullptr);
    ~CWndFilter() override;

    // Rebuilds the list from the shown bed's filters.
    void Refill();
    // A filter's worker ended: its Start button shows again.
    void OnFilterStopped(uint64_t filterId);

    // The three text lines of a filter's box.
    static std::string InputsText(const FilterBase& filter);
    static std::string OutputsText(const FilterBase& filter);
    static std::string IntervalText(const FilterBase& filter);

    void DrawItem(Canvas& canvas, const RECT& rect, void* item) override;
    int ItemHeight(int index) const override;
    void RecalcLayout() override;
    bool OnCommand(uint64_t commandId) override;

protected:
    // Another bed than the one shown, or a number of filters other than listed.
    bool OutOfDate(DISPLAY& current) const override;
    void ShowBed() override { Refill(); }

private:
    // The filter when it is still one of the shown bed's filters and that
    // bed is the current one (listed pointers are never used otherwise).
    FilterBase* Live(const void* item) const;

    Canvas input_, output_;
};
