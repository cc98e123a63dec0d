/*
 * Passes each question to whichever Prompts object is installed, and translates dialog filters
 * between two notations. The calls at the end fetch that object through Current() and reduce its
 * answer to a button code, a path or a list. The installed pointer is shared by all threads and is
 * read and swapped under promptsMutex. A call keeps its own shared_ptr while it waits, so an
 * object replaced meanwhile lives until its dialog has returned.
 */
#include "core/Prompts.h"

#include <algorithm>
#include <mutex>

#include "core/Log.h"
#include "core/StrUtil.h"

namespace {

// Answers nobody: logs message boxes so that nothing said is lost.
class SilentPrompts : public Prompts {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned style) override
    {
        AddLog(caption.empty() ? text : caption + ": " + text);
        return DefaultMessageBoxAnswer(style);
    }
    FileDialogAnswer FileDialog(const FileDialogRequest&) override { return {}; }
};

std::mutex promptsMutex;

// Call it with promptsMutex held, since the reference is to the shared pointer itself. The static
// is built on first use, so a question asked during static initialisation finds it ready.
std::shared_ptr<Prompts>& Installed()
{
    static std::shared_ptr<Prompts> prompts = std::make_shared<SilentPrompts>();
    return prompts;
}

// Returns a copy so that the lock ends before the dialog opens; a dialog that itself asks or calls
// SetPrompts then does not deadlock.
std::shared_ptr<Prompts> Current()
{
    std::lock_guard lock(promptsMutex);
    return Installed();
}

FileDialogAnswer Ask(FileDialogRequest::Kind kind, const std::string& title, const std::string& filter,
                     const std::string& initialPath, int filterIndex = 0)
{
    FileDialogRequest request{kind, title, filter, initialPath, filterIndex};
    return Current()->FileDialog(request);
}

std::string First(const FileDialogAnswer& answer)
{
    return answer.paths.empty() ? std::string() : answer.paths.front();
}

// The pattern list of each entry of a filter in the window system's form
// ("Text|*.a;*.b|...||") or in Qt's form ("Text (*.a *.b);;...").
std::vector<std::string> FilterPatterns(const std::string& filter)
{
    std::vector<std::string> out;
    if (filter.find('|') != std::string::npos) {
        const std::vector<std::string> parts = SplitString(filter, '|');
        // Labels and patterns alternate, hence the step of two. An empty label is the closing
        // "||", and a last label without patterns is dropped.
        for (size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2)
            out.push_back(parts[i + 1]);
        return out;
    }
    for (const std::string& entry : SplitByString(filter, ";;")) {
        // The last pair of parentheses counts: "Text (old) (*.a)" gives "*.a". An entry without a
        // pair is itself the pattern list.
        const size_t open = entry.rfind('('), close = entry.rfind(')');
        out.push_back(open != std::string::npos && close != std::string::npos && close > open
                          ? entry.substr(open + 1, close - open - 1)
                          : entry);
    }
    return out;
}

}  // namespace

int DefaultMessageBoxAnswer(unsigned style)
{
    const bool second = (style & MB_DEFBUTTON2) != 0;
    // The mask removes icon and default-button bits: style 0x124 leaves 4, MB_YESNO, and its 0x100
    // bit makes the answer IDNO.
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNOCANCEL:
    case MB_YESNO: return second ? IDNO : IDYES;
    case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
    default: return IDOK;
    }
}

std::string ToQtFileFilter(const std::string& filter)
{
    if (filter.find('|') == std::string::npos)
        return filter;
    std::vector<std::string> parts;
    size_t start = 0;
    // With <= a trailing '|' still yields its empty part: "A|*.a||" splits into "A", "*.a", "" and
    // "".
    while (start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos)
            bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;  // the closing "||"
        std::string patterns = parts[i + 1];
        for (char& c : patterns)
            if (c == ';')
                c = ' ';
        std::string label = parts[i];
        const std::string suffix = "(" + patterns + ")";
        // A label that already ends in its patterns, as "Text (*.a *.b)" does, is not given them
        // twice.
        if (label.size() < suffix.size() || label.compare(label.size() - suffix.size(), suffix.size(), suffix) != 0)
            label += " " + suffix;
        if (!out.empty())
            out += ";;";
        out += label;
    }
    return out;
}

std::string FilterEntryExtension(const std::string& filter, int index)
{
    const std::vector<std::string> entries = FilterPatterns(filter);
    if (index < 1 || index > static_cast<int>(entries.size()))
        return {};
    const std::string& patterns = entries[size_t(index - 1)];
    const size_t end = patterns.find_first_of("; ");
    const std::string first = patterns.substr(0, end);
    // The shortest pattern with an extension is "*.a", three characters. Only the leading "*." is
    // removed, so "*.tar.gz" gives "tar.gz".
    if (first.size() < 3 || first.compare(0, 2, "*.") != 0 || first == "*.*")
        return {};
    return first.substr(2);
}

std::shared_ptr<Prompts> SetPrompts(std::shared_ptr<Prompts> prompts)
{
    if (!prompts)
        prompts = std::make_shared<SilentPrompts>();
    std::lock_guard lock(promptsMutex);
    // After the swap the parameter holds the former object, so it is handed to the caller and not
    // destroyed under the lock.
    std::swap(Installed(), prompts);
    return prompts;
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    return Current()->MessageBox(text, caption, style);
}

std::string PromptOpenFile(const std::string& title, const std::string& filter, const std::string& initialPath)
{
    return First(Ask(FileDialogRequest::Kind::Open, title, filter, initialPath));
}

std::vector<std::string> PromptOpenFiles(const std::string& title, const std::string& filter,
                                         const std::string& initialPath, int filterIndex)
{
    return Ask(FileDialogRequest::Kind::OpenMany, title, filter, initialPath, filterIndex).paths;
}

std::string PromptSaveFile(const std::string& title, const std::string& filter, const std::string& initialPath,
                           int* chosenFilter)
{
    const FileDialogAnswer answer = Ask(FileDialogRequest::Kind::Save, title, filter, initialPath);
    // Written after a cancel too, so a caller recognises the cancel by the empty path.
    if (chosenFilter)
        *chosenFilter = answer.filterIndex;
    return First(answer);
}

std::string PromptFolder(const std::string& title, const std::string& initialPath)
{
    return First(Ask(FileDialogRequest::Kind::Folder, title, "", initialPath));
}

int ScriptedPrompts::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    messages.push_back({text, caption, style});
    if (answers.empty())
        return DefaultMessageBoxAnswer(style);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

FileDialogAnswer ScriptedPrompts::FileDialog(const FileDialogRequest& request)
{
    fileRequests.push_back(request);
    // This cancel leaves filterChoices untouched, whereas a queued empty list also reads as a
    // cancel but uses up one choice.
    if (files.empty())
        return {};
    FileDialogAnswer answer;
    answer.paths = std::move(files.front());
    files.pop_front();
    answer.filterIndex = std::max(request.filterIndex, 1);
    if (!filterChoices.empty()) {
        answer.filterIndex = filterChoices.front();
        filterChoices.pop_front();
    }
    return answer;
}
