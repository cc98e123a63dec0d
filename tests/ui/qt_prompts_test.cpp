#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/support.h"
#include "ui/QtPrompts.h"

// The real message box shows the exact text and maps its buttons to answers.
TEST(QtPrompts, MessageBoxButtonsMapToAnswers)
{
    struct Case {
        unsigned style;
        QMessageBox::StandardButton press;
        int answer;
    };
    for (const Case& k :
         {Case{MB_YESNOCANCEL | MB_ICONQUESTION, QMessageBox::No, IDNO},
          Case{MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL}, Case{MB_RETRYCANCEL, QMessageBox::Retry, IDRETRY}}) {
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

// A box closed without a button, or ended with the program, never answers Yes.
TEST(QtPrompts, ClosedBoxIsCancelOrNo)
{
    struct Case {
        unsigned style;
        int answer;
    };
    for (const Case& k : {Case{MB_YESNOCANCEL | MB_ICONQUESTION, IDCANCEL}, Case{MB_YESNO | MB_ICONQUESTION, IDNO},
                          Case{MB_OK, IDOK}}) {
        QTimer::singleShot(0, [] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            box->done(0);
        });
        QtPrompts prompts;
        EXPECT_EQ(prompts.MessageBox("Save changes to bed 1?", "", k.style), k.answer) << k.style;
    }
}

// The save dialog tells which type was chosen, counting from 1.
TEST(QtPrompts, SaveDialogReportsTheChosenType)
{
    medra::test::TempDir dir;
    const std::string bare = dir.file("bare");
    QString seenTitle;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seenTitle = dialog->windowTitle();
        dialog->selectNameFilter("European Data Format (*.edf)");
        dialog->selectFile(QString::fromStdString(bare));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QtPrompts prompts;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Save;
    request.filter = "Medra Recording File (*.medra)|*.medra|Comma-Separated Values (*.csv)|*.csv|"
                     "European Data Format (*.edf)|*.edf||";
    request.initialPath = dir.file("start");
    const FileDialogAnswer answer = prompts.FileDialog(request);
    ASSERT_EQ(answer.paths.size(), 1u);
    EXPECT_EQ(answer.paths[0], bare);
    EXPECT_EQ(answer.filterIndex, 3);
    EXPECT_EQ(FilterEntryExtension(request.filter, answer.filterIndex), "edf");
    EXPECT_EQ(seenTitle, "Save As");
}
