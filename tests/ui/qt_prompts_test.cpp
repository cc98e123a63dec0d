#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "ui/QtPrompts.h"

// The real message box shows the exact text and maps its buttons to answers.
TEST(QtPrompts, MessageBoxButtonsMapToAnswers)
{
    struct Case {
        unsigned style;
        QMessageBox::StandardButton press;
        int answer;
    };
    for (const Case& k : {Case{MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::No, IDNO},
                          Case{MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
                          Case{MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY}}) {
        QString seenText, seenTitle;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seenText = box->text();
            seenTitle = box->windowTitle();
            box->button(k.press)->click();
        });
        QtPrompts prompts;
        EXPECT_EQ(prompts.MessageBox("Save changes to bed 1?", "Medra", k.style), k.answer);
        EXPECT_EQ(seenText, "Save changes to bed 1?");
        EXPECT_EQ(seenTitle, "Medra");
    }
}
