// The "Device Information" dialog: the product's identification label.
#pragma once
#include <QDialog>
#include <string>

class QLabel;

class CDlgFDAInfo : public QDialog {
public:
    explicit CDlgFDAInfo(QWidget* parent);
    // The four lines of the label: model name, version, manufacturer and
    // serial number, each "<field>: <value>".
    static std::string LabelText();
    QLabel* label = nullptr;
};

void RunDlgFDAInfo(QWidget* parent);
