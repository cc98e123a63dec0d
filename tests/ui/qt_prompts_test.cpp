#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/support.h"
#include "ui/QtPrompts.h"
#include "ui/ScreenFit.h"
#include "ui_support.h"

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

// A box opens centred on the window it belongs to, sized to its long text,
// and stays within the screen's available area when the window lies at its
// edge (Qt placed it before it took its size: off centre, partly outside).
TEST(QtPrompts, MessageBoxIsCentredOnTheWindowAndInsideTheScreen)
{
    std::string text = "/recordings/ward 3/night.medra:";
    for (int i = 0; i < 30; ++i)
        text += " records were refused";
    QWidget window;
    window.show();
    const QRect area = AvailableArea(window);
    struct Case {
        QRect placed;
        bool centred;
    };
    for (const Case& k : {Case{QRect(area.center() - QPoint(200, 150), QSize(400, 300)), true},
                          Case{QRect(area.right() - 150, area.bottom() - 100, 400, 300), false}}) {
        window.setGeometry(k.placed);
        QRect box;
        medra::test::WhenModalOpens<QMessageBox>([&](QMessageBox& b) {
            box = b.frameGeometry();
            b.done(0);
        });
        QtPrompts prompts;
        prompts.MessageBox(text, "", MB_OK);
        ASSERT_TRUE(box.isValid());
        EXPECT_GT(box.width(), 300) << "sized to its text";
        EXPECT_TRUE(area.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        if (k.centred) {
            EXPECT_LE(std::abs(box.center().x() - window.frameGeometry().center().x()), 3);
            EXPECT_LE(std::abs(box.center().y() - window.frameGeometry().center().y()), 3);
        }
    }
}

// A text with a long word (a deep path, a name without separators) wraps
// inside the screen instead of making the box wider than it; the words are
// shown whole, and a short text is shown exactly as it was said.
TEST(QtPrompts, ALongWordWrapsInsideTheScreen)
{
    std::string path = "/media/usb-stick";
    for (int i = 0; i < 12; ++i)
        path += "/recordings_of_ward_" + std::to_string(i);
    const std::string plain(400, 'x');
    QWidget window;
    window.show();
    const QRect area = AvailableArea(window);
    for (const std::string& word : {path + "/night.medra", plain}) {
        const std::string text = "Cannot write " + word + ": No space left on device";
        QRect box;
        QString shown;
        medra::test::WhenModalOpens<QMessageBox>([&](QMessageBox& b) {
            box = b.frameGeometry();
            shown = b.text();
            b.done(0);
        });
        QtPrompts prompts;
        prompts.MessageBox(text, "", MB_OK | MB_ICONERROR);
        ASSERT_TRUE(box.isValid());
        EXPECT_LE(box.width(), area.width()) << box.width() << " on a screen " << area.width() << " wide";
        EXPECT_TRUE(area.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_EQ(shown.remove(QChar(0x200B)).toStdString(), text);
    }
    QString shown;
    medra::test::WhenModalOpens<QMessageBox>([&](QMessageBox& b) {
        shown = b.text();
        b.done(0);
    });
    QtPrompts prompts;
    prompts.MessageBox("Recording file /tmp/a.medra: removed while recording", "", MB_OK);
    EXPECT_EQ(shown, "Recording file /tmp/a.medra: removed while recording");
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

// The Open dialog's columns show their texts whole (a size such as
// "999.90 MiB" too) and lie inside the list, at its first size and at
// 800 x 600 and 1920 x 1080.
TEST(QtPrompts, OpenDialogColumnsShowTheirTextsWhole)
{
    medra::test::TempDir dir;
    medra::test::WriteFile(dir.file("small.medra"), "x");
    // A sparse file: its size without its disk space.
    medra::test::WriteFile(dir.file("a recording with a long name of a bed.medra"), "");
    std::filesystem::resize_file(dir.file("a recording with a long name of a bed.medra"), 1048471142);
    bool checked = false;
    // Checks the dialog's columns (ends at the first failed assertion).
    const auto check = [&](QFileDialog* dialog) {
        auto* tree = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(tree->isVisible()) << "the dialog lists the files with their details";
        ASSERT_TRUE(medra::test::PollUntil(
            [&] {
                QApplication::processEvents();
                return tree->model()->rowCount(tree->rootIndex()) == 2 &&
                       tree->model()->index(0, 1, tree->rootIndex()).data().toString().size() > 1;
            },
            20000));
        for (const QSize size : {dialog->size(), QSize(800, 600), QSize(1920, 1080)}) {
            SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
            dialog->resize(size);
            QApplication::processEvents();
            const QHeaderView* header = tree->header();
            ASSERT_EQ(header->count(), 4);
            for (int i = 0; i < header->count(); ++i) {
                SCOPED_TRACE(header->model()->headerData(i, Qt::Horizontal).toString().toStdString());
                EXPECT_FALSE(header->isSectionHidden(i));
                EXPECT_GE(header->sectionViewportPosition(i), 0);
                EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i), tree->viewport()->width());
                if (i > 0)
                    EXPECT_GE(header->sectionSize(i), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(i))
                        << "the column's cells are whole";
                EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << "the column's title is whole";
            }
            EXPECT_GE(header->sectionSize(0), 150) << "the names have room";
        }
        checked = true;
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        check(dialog);
        dialog->reject();
    });
    QtPrompts prompts;
    FileDialogRequest request;
    request.kind = FileDialogRequest::Kind::Open;
    request.filter = "Medra Recording File (*.medra)|*.medra||";
    request.initialPath = dir.path().string();
    EXPECT_TRUE(prompts.FileDialog(request).paths.empty());
    EXPECT_TRUE(checked);
}
