// The Add Filter dialog: the filters the filter server offers that the
// current bed does not run yet, the chosen one's description, and in the
// title which filter set is in use (the user's filters folder or the
// installed pymedra package). OK means a filter was chosen: chosenModule
// holds its module name. There is no Cancel button: Esc and the close box
// end the dialog without a choice.
#pragma once
#include <QDialog>
#include <string>
#include <vector>

class DISPLAY;
class FilterServer;
class QComboBox;
class QPlainTextEdit;
class QPushButton;

inline constexpr int IDC_FILTER_COMBO = 1001;
inline constexpr int IDC_FILTER_DESC = 1023;
inline constexpr int IDC_FILTER_UPGRADE = 1072;

class CDlgAddFilter : public QDialog {
public:
    // bed: the bed the filter is for (its running filters are not offered).
    CDlgAddFilter(QWidget* parent, FilterServer& server, DISPLAY* bed);

    // The title the configuration folder gives: "Add Filter (user filters)"
    // with a "filters" folder, else "Add Filter (pymedra X)" for an
    // installed pymedra-X.dist-info, else "Add Filter".
    static std::string TitleFor(const std::string& configFolder);

    void OnSelChange();
    void OnUpgrade();
    // True while the list is being fetched (the description says so).
    bool Listing() const { return listing_; }

    std::string chosenModule;
    QPlainTextEdit* desc = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* upgrade = nullptr;

private:
    void FillList();
    void ShowNoList(const std::string& why);

    FilterServer& server_;
    std::vector<std::string> running_;
    bool listing_ = false;
};
