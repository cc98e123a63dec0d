/*
 * Shows a fixed block of identification text in a modal dialog; the text can be selected with the
 * mouse, so the user can copy it, and closing the dialog returns nothing.
 */
#include "ui/dialogs/DlgFDAInfo.h"

#include <QLabel>
#include <QVBoxLayout>

CDlgFDAInfo::CDlgFDAInfo(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Device Information");
    label = new QLabel(QString::fromStdString(LabelText()));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

std::string CDlgFDAInfo::LabelText()
{
    return "Model name: Medra Recorder\n"
           "Version: v1.0\n"
           "Manufacturer: The Medra project\n"
           "Serial number: MEDRA-REC-0001";
}

void RunDlgFDAInfo(QWidget* parent)
{
    CDlgFDAInfo dlg(parent);
    dlg.exec();
}
