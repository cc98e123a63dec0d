// Every message box and file dialog of the program goes through the installed
// Prompts, so that tests can answer them and check their exact texts. The Qt
// side installs the real dialogs at start-up; without any, a message box
// logs its text and returns its default answer and file dialogs are cancelled.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

// Message box styles (button set | icon | default button), and answers.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONMASK = 0xF0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The answer a message box gives when nobody is asked: its default button.
int DefaultMessageBoxAnswer(unsigned style);

struct FileDialogRequest {
    enum class Kind { Open, OpenMany, Save, Folder };
    Kind kind = Kind::Open;
    std::string title;
    // Filter as "Description (*.a *.b);;All files (*)" ; empty for folders.
    std::string filter;
    // Folder to start in, or a file name proposed for saving.
    std::string initialPath;
    // The filter entry chosen at start, counting from 1 (0: the first).
    int filterIndex = 0;
};

// What the user chose in a file dialog.
struct FileDialogAnswer {
    // Empty when cancelled (one path except for OpenMany).
    std::vector<std::string> paths;
    // The filter entry chosen when the dialog closed, counting from 1 (0: not known).
    int filterIndex = 0;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    // Returns IDOK, IDCANCEL, IDYES, IDNO or IDRETRY.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned style) = 0;
    virtual FileDialogAnswer FileDialog(const FileDialogRequest& request) = 0;
};

// A filter in the window system's form ("Text|*.a;*.b|All|*.*||") becomes
// Qt's form ("Text (*.a *.b);;All (*.*)"); a filter without '|' is kept.
std::string ToQtFileFilter(const std::string& filter);
// The extension of the first pattern of a filter entry (counting from 1) in
// either form: "csv" for "Comma-Separated Values (*.csv)|*.csv|"'s first
// entry; empty for "*", "*.*" or an entry that is not there.
std::string FilterEntryExtension(const std::string& filter, int index);

// Installs prompts (a silent default is there from the start); null puts the silent default back. Returns the previous one.
std::shared_ptr<Prompts> SetPrompts(std::shared_ptr<Prompts> prompts);

// The calls the program makes.
int ShowMessageBox(const std::string& text, const std::string& caption = "", unsigned style = MB_OK);
std::string PromptOpenFile(const std::string& title, const std::string& filter, const std::string& initialPath = "");
std::vector<std::string> PromptOpenFiles(const std::string& title, const std::string& filter,
                                         const std::string& initialPath = "", int filterIndex = 0);
// `chosenFilter`, when given, receives the filter entry chosen (from 1; 0 when not known).
std::string PromptSaveFile(const std::string& title, const std::string& filter, const std::string& initialPath = "",
                           int* chosenFilter = nullptr);
std::string PromptFolder(const std::string& title, const std::string& initialPath = "");

// Prompts for tests: records every question and answers from queues
// (message boxes: their default button once the queue is empty; file
// dialogs: cancelled once the queue is empty; the filter entry chosen: the
// next of filterChoices, else the one chosen at start).
class ScriptedPrompts : public Prompts {
public:
    struct Message {
        std::string text;
        std::string caption;
        unsigned style = 0;
    };
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override;
    FileDialogAnswer FileDialog(const FileDialogRequest& request) override;

    std::deque<int> answers;
    std::deque<std::vector<std::string>> files;
    std::deque<int> filterChoices;
    std::vector<Message> messages;
    std::vector<FileDialogRequest> fileRequests;
};
