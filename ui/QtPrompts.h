// The real message boxes and file dialogs behind the Prompts interface.
#pragma once
#include <memory>

#include "core/Prompts.h"

class QtPrompts : public Prompts {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    FileDialogAnswer FileDialog(const FileDialogRequest& request) override;
};

// Installs QtPrompts (the program does this once the QApplication exists).
void InstallQtPrompts();
