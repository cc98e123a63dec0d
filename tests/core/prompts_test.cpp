/*
 * Runs the message box, file and folder prompts against a ScriptedPrompts object, or against none,
 * and checks the answers they give and the requests they record. SetPrompts swaps the handler
 * these functions share and hands back the one it replaces, so a test keeps that and sets it again
 * at its end. Answers come from the script's queues in order, with a default once a queue is
 * empty. The filter texts are converted and searched without a handler.
 */
#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/Prompts.h"

TEST(Prompts, ScriptedAnswersAndRecordsExactTexts)
{
    auto scripted = std::make_shared<ScriptedPrompts>();
    scripted->answers = {IDNO};
    scripted->files = {{"/tmp/a.medra"}};
    auto previous = SetPrompts(scripted);
    EXPECT_EQ(ShowMessageBox("Save changes?", "Medra", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
    // MB_DEFBUTTON2 makes No the default of Yes and No, so this IDNO comes from the style and not
    // from the script.
    EXPECT_EQ(ShowMessageBox("Again?", "", MB_YESNO | MB_DEFBUTTON2), IDNO) << "queue empty: default button";
    EXPECT_EQ(PromptOpenFile("Open", "Medra files|*.medra||"), "/tmp/a.medra");
    EXPECT_EQ(PromptSaveFile("Save", "", "x.medra"), "") << "no answer left: cancelled";
    ASSERT_EQ(scripted->messages.size(), 2u);
    EXPECT_EQ(scripted->messages[0].text, "Save changes?");
    EXPECT_EQ(scripted->messages[0].caption, "Medra");
    EXPECT_EQ(scripted->messages[0].style, MB_YESNOCANCEL | MB_ICONQUESTION);
    ASSERT_EQ(scripted->fileRequests.size(), 2u);
    EXPECT_EQ(scripted->fileRequests[1].kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(scripted->fileRequests[1].initialPath, "x.medra");
    SetPrompts(previous);
}

TEST(Prompts, SilentDefaultLogsAndTakesDefaultButton)
{
    auto previous = SetPrompts(nullptr);
    // Lines logged earlier are taken out here, or the count of 2 below would include them.
    TakeLogLines();
    EXPECT_EQ(ShowMessageBox("Disk full", "Error", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(ShowMessageBox("Quit?", "", MB_OKCANCEL), IDOK);
    EXPECT_EQ(PromptFolder("Pick"), "");
    const auto lines = TakeLogLines();
    // Each message box logs one line, the folder prompt none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Error: Disk full"), std::string::npos);
    SetPrompts(previous);
}

TEST(Prompts, FileFiltersInEitherForm)
{
    EXPECT_EQ(ToQtFileFilter("Medra files (*.medra)|*.medra|All Files (*.*)|*.*||"),
              "Medra files (*.medra);;All Files (*.*)");
    EXPECT_EQ(ToQtFileFilter("CSV|*.csv;*.txt|"), "CSV (*.csv *.txt)");
    EXPECT_EQ(ToQtFileFilter("Images (*.png)"), "Images (*.png)");
    // The extension of a chosen entry, counting from 1, in either form.
    const std::string windows = "Medra Recording File (*.medra)|*.medra|CSV|*.csv;*.txt|All Files (*.*)|*.*||";
    const std::string qt = ToQtFileFilter(windows);
    for (const std::string& f : {windows, qt}) {
        EXPECT_EQ(FilterEntryExtension(f, 1), "medra") << f;
        EXPECT_EQ(FilterEntryExtension(f, 2), "csv") << f;
        // The pattern *.* names no extension; 4 and 0 lie outside the three entries.
        EXPECT_EQ(FilterEntryExtension(f, 3), "") << f;
        EXPECT_EQ(FilterEntryExtension(f, 4), "") << f;
        EXPECT_EQ(FilterEntryExtension(f, 0), "") << f;
    }
}

TEST(Prompts, ScriptedSaveDialogTellsTheChosenEntry)
{
    auto scripted = std::make_shared<ScriptedPrompts>();
    scripted->files = {{"/tmp/a"}, {"/tmp/b"}};
    // One choice for two dialogs: the second has to write 1 over the 3 still in chosen.
    scripted->filterChoices = {3};
    auto previous = SetPrompts(scripted);
    int chosen = -1;
    EXPECT_EQ(PromptSaveFile("", "A|*.a|B|*.b|C|*.c||", "", &chosen), "/tmp/a");
    EXPECT_EQ(chosen, 3);
    EXPECT_EQ(PromptSaveFile("", "A|*.a|B|*.b|C|*.c||", "", &chosen), "/tmp/b");
    EXPECT_EQ(chosen, 1) << "no choice scripted: the entry chosen at start";
    SetPrompts(previous);
}
