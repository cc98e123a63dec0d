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
    TakeLogLines();
    EXPECT_EQ(ShowMessageBox("Disk full", "Error", MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(ShowMessageBox("Quit?", "", MB_OKCANCEL), IDOK);
    EXPECT_EQ(PromptFolder("Pick"), "");
    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Error: Disk full"), std::string::npos);
    SetPrompts(previous);
}

TEST(Prompts, FileFiltersInEitherForm)
{
    EXPECT_EQ(ToQtFileFilter("Medra files (*.medra)|*.medra|All Files (*.*)|*.*||"), "Medra files (*.medra);;All Files (*.*)");
    EXPECT_EQ(ToQtFileFilter("CSV|*.csv;*.txt|"), "CSV (*.csv *.txt)");
    EXPECT_EQ(ToQtFileFilter("Images (*.png)"), "Images (*.png)");
}
