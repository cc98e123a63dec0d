/*
 * Checks the helpers that carry text between strings and Qt widgets, the length check, the
 * clipboard and the edit context menu. The first argument of the exchange calls gives the
 * direction: false loads the widget, true reads it back. Every test calls EnsureApp first, because
 * widgets and the clipboard need a QApplication. Calls that block in a box or menu are answered by
 * a zero-delay timer queued beforehand, which fires inside their event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "ui/DialogExchange.h"

namespace {

void EnsureApp()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive this function.
    static int argc = 1;
    static char name[] = "medra_ui_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance())
        return;
    // No display in the test runs: Qt's off-screen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

// Closes the next message box that opens (the warning of a failed check).
void AnswerNextMessageBox(bool& seen)
{
    // The flag is captured by reference and must outlive the timer. It stays false if no message
    // box is visible when the timer fires.
    QTimer::singleShot(0, [&seen] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = true;
                box->accept();
            }
    });
}

}  // namespace

TEST(DialogExchange, EditAndComboStrings)
{
    EnsureApp();
    QLineEdit edit;
    std::string value = "Bett 3 \xC3\xA4";
    DDX_String(false, &edit, value);
    EXPECT_EQ(edit.text(), QString::fromUtf8("Bett 3 \xC3\xA4"));
    edit.setText("COM4");
    DDX_String(true, &edit, value);
    EXPECT_EQ(value, "COM4");

    QComboBox fixed;
    fixed.addItems({"9600", "19200", "115200"});
    std::string rate = "19200";
    DDX_ComboString(false, &fixed, rate);
    EXPECT_EQ(fixed.currentIndex(), 1);
    rate = "1234";  // not offered: the selection stays
    DDX_ComboString(false, &fixed, rate);
    EXPECT_EQ(fixed.currentIndex(), 1);
    DDX_ComboString(true, &fixed, rate);
    EXPECT_EQ(rate, "19200");

    QComboBox editable;
    editable.setEditable(true);
    editable.addItems({"/dev/ttyUSB0"});
    std::string port = "/dev/ttyS4";
    DDX_ComboString(false, &editable, port);
    EXPECT_EQ(editable.currentText(), "/dev/ttyS4");
    // Emptied first, so the value below can only have come from the widget.
    port.clear();
    DDX_ComboString(true, &editable, port);
    EXPECT_EQ(port, "/dev/ttyS4");
}

TEST(DialogExchange, MaxCharsWarnsOnSaveAndLimitsOnLoad)
{
    EnsureApp();
    QLineEdit edit;
    EXPECT_TRUE(DDV_MaxCharsString(false, &edit, "", 8));
    EXPECT_EQ(edit.maxLength(), 8);
    // The limit counts characters, not UTF-8 bytes; counting bytes would refuse this text.
    EXPECT_TRUE(DDV_MaxCharsString(true, &edit, "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 4));  // 4 characters, 8 bytes
    bool warned = false;
    // Must be queued before the check, which does not return until its warning is closed.
    AnswerNextMessageBox(warned);
    EXPECT_FALSE(DDV_MaxCharsString(true, &edit, "123456789", 8));
    EXPECT_TRUE(warned);
}

TEST(DialogExchange, Clipboard)
{
    EnsureApp();
    ASSERT_TRUE(SetClipboardText("HR\t72\n"));
    EXPECT_EQ(GetClipboardText(), "HR\t72\n");
    // The explicit length keeps the embedded null: 5 + 1 + 4 = 10 bytes go in, and the text ends
    // at the null.
    ASSERT_TRUE(SetClipboardText(std::string("up to\0here", 10)));
    EXPECT_EQ(GetClipboardText(), "up to");
}

TEST(DialogExchange, EditMenuSelectAll)
{
    EnsureApp();
    QLineEdit edit("some text");
    // Leaves nothing selected, so the selection found at the end comes from the menu.
    edit.setCursorPosition(0);
    // Choose "Select All" from the menu as soon as it is open.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->objectName() == "select-all" || a->text().contains("Select All"))
                a->trigger();
        // Triggering an action from code does not close the menu; without this the call below
        // would keep waiting.
        menu->close();
    });
    ShowEditContextMenu(&edit, QPoint(10, 10));
    EXPECT_EQ(edit.selectedText(), "some text");
}
