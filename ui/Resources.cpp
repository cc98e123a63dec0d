/*
 * Holds the fixed tables for texts, menus and keys, and loads icons, cursors and sounds from the
 * Qt resources. Command ids tie the tables together: BuildMenu turns a menu's rows into actions
 * that post their command to a target widget, while TranslateAccelerator only returns the command
 * of a key press and leaves sending it to the caller. The tables are built on first use and are
 * constant afterwards, so references to them stay valid. The three loaders call InitUiResources
 * themselves, so a caller needs no setup step for registration.
 */
#include "ui/Resources.h"

#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <map>
#include <mutex>

#include "ui/Button.h"
#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"

// Outside any namespace, as the resource system wants.
static void RegisterMedraResources()
{
    // Naming the generated initialiser here also keeps the linker from dropping the resource data
    // when it sits in a static library.
    Q_INIT_RESOURCE(medra);
}

namespace {

// Registered before main, so bitmaps load wherever this file is linked in.
const bool resourcesRegistered = (RegisterMedraResources(), true);

// A local static is built on the first call, so a lookup made during another file's static
// initialisation still finds a complete table.
const std::map<uint64_t, const char*>& StringTable()
{
    static const std::map<uint64_t, const char*> table = {
        {130, "Time shift"},
        {145, "Execute MedraUtils"},
        {827, "Copy values to clipboard"},
        {884, "Monitor View (Ctrl+M)"},
        {887, "Hide Device"},
        {888, "Restore Device Tracks"},
        {890, "Move to top (PAGE UP Key)"},
        {891, "Move to bottom (PAGE DOWN Key)"},
        {892, "Go Prev (LEFT Key)"},
        {893, "Go Next (RIGHT Key)"},
        {894, "Show Devices (Ctrl+D)"},
        {895, "Show Events (Ctrl+E)"},
        {922, "Set track height"},
        {923, "Export as CSV"},
        {926, "Undo"},
        {927, "Redo"},
        {1081, "Stop Recording"},
        {1082, "Start Playing"},
        {1769, "Close Tab"},
        {1770, "Edit Tab"},
        {1776, "Start Recording"},
        {1778, "Add Event Marker"},
        {1815, "Save as JPEG"},
        {1823, "Open File"},
        {1824, "Save File (Ctrl+S)"},
        {1825, "Crop"},
        {1826, "Zoom In (+ Key)"},
        {1827, "Zoom Out (- Key)"},
        {1828, "Save Selection"},
        {1831, "Save As"},
        {1832, "Settings"},
        {1833, "Go First (HOME Key)"},
        {1834, "Go Last (END Key)"},
        {1839, "Show Filters (Ctrl+F)"},
        {1840, "Fit to Window (NUMPAD 0 Key)"},
        {1847, "Delete Track"},
        {1858, "Add New Filter"},
        {1859, "Show Debugging Window (F12)"},
        {1861, "Delete Device"},
        {1862, "Edit Device"},
        {1864, "Maximize"},
        {1865, "Minimize"},
        {1866, "Normalize"},
        {1867, "Close"},
        {1868, "Actual Size (NUMPAD 1 Key)"},
        {1870, "Delete"},
        {1871, "Open Recent Files"},
        {1893, "Select All"},
        {1894, "Select None"},
        {1897, "Visit homepage"},
        {1899, "Edit Track"},
        {1903, "Device Info"},
    };
    return table;
}

const std::map<unsigned, std::vector<MenuItem>>& Menus()
{
    // The scale rows count up from ID_SCALE_FIRST as the speed falls: 100 pixel/s is offset 2 and
    // 1 pixel/s is offset 8. Code that turns an offset back into a scale has to keep the same
    // order, so a row can't be inserted or moved here alone.
    static const std::map<unsigned, std::vector<MenuItem>> menus = {
        {kMenuTrack,
         {{ID_SAVE_SELECTION, "Save as"},
          {ID_COPY_VALUES, "Copy values to clipboard"},
          {0, ""},
          {ID_DELETE, "Delete"},
          {ID_CROP, "Crop"},
          {0, ""},
          {ID_TRACK_HEIGHT, "Set track height"}}},
        {kMenuTray, {{ID_CLOSE, "E&xit"}}},
        {kMenuScale,
         {{ID_FIT_MENU, "Fit to window\t0"},
          {0, ""},
          {ID_SCALE_FIRST, "500 pixel/s"},
          {ID_SCALE_FIRST + 1, "200 pixel/s"},
          {ID_SCALE_FIRST + 2, "100 pixel/s"},
          {ID_SCALE_FIRST + 3, "50 pixel/s\t1"},
          {ID_SCALE_FIRST + 4, "20 pixel/s"},
          {ID_SCALE_FIRST + 5, "10 pixel/s\t2"},
          {ID_SCALE_FIRST + 6, "5 pixel/s"},
          {ID_SCALE_FIRST + 7, "2 pixel/s"},
          {ID_SCALE_FIRST + 8, "1 pixel/s\t3"},
          {ID_SCALE_FIRST + 9, "0.5 pixel/s"},
          {ID_SCALE_FIRST + 10, "0.2 pixel/s"},
          {ID_SCALE_FIRST + 11, "0.1 pixel/s\t4"},
          {ID_SCALE_FIRST + 12, "0.05 pixel/s"},
          {ID_SCALE_FIRST + 13, "0.02 pixel/s"},
          {ID_SCALE_LAST, "0.01 pixel/s"}}},
    };
    return menus;
}

}  // namespace

void InitUiResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The flag is still false only if the call comes from a static initialiser that runs
        // before the one in this file; registration then happens here instead.
        if (!resourcesRegistered)
            RegisterMedraResources();
    });
}

std::string LoadResourceString(uint64_t id)
{
    const auto& table = StringTable();
    // Id 926 gives "Undo", while 925 has no row and gives an empty string, so a caller can't tell
    // a missing text from an empty one.
    const auto it = table.find(id);
    return it == table.end() ? std::string() : std::string(it->second);
}

void InstallCommandTooltips()
{
    // Buttons get the lookup function rather than a text, so the ids of their commands must match
    // the keys of the string table.
    SetButtonTextSource(LoadResourceString);
}

const std::vector<MenuItem>& GetMenuResource(unsigned menuId)
{
    // Static because the function returns a reference, which must outlive the call for an unknown
    // id too.
    static const std::vector<MenuItem> none;
    const auto& menus = Menus();
    const auto it = menus.find(menuId);
    return it == menus.end() ? none : it->second;
}

// An unknown id gives an empty menu, not null. Without a parent the caller owns the menu and has
// to delete it.
QMenu* BuildMenu(unsigned menuId, QWidget* target, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const MenuItem& item : GetMenuResource(menuId)) {
        // Zero is reserved for separators here and for "no command" in TranslateAccelerator, so no
        // real command may use it.
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        // The part after a tab is only shown as a key hint. No shortcut is set on the action, so
        // the key itself has to be handled elsewhere.
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        const unsigned command = item.command;
        // The menu is the context object, so the connection ends with it. The command is copied
        // into the lambda, but target is held as a plain pointer.
        QObject::connect(action, &QAction::triggered, menu, [target, command] { PostCommand(target, command); });
    }
    return menu;
}

const std::vector<Accelerator>& GetAcceleratorTable()
{
    using K = Qt::Key;
    constexpr auto ctrl = Qt::ControlModifier;
    constexpr auto pad = Qt::KeypadModifier;
    // No key and modifier pair occurs twice, so the order of the rows doesn't matter. F4 has one
    // row with Ctrl and one without, because modifiers must match exactly.
    static const std::vector<Accelerator> table = {
        {ctrl | K::Key_D, ID_SHOW_DEVICES},
        {K::Key_Right, ID_GO_NEXT},
        {ctrl | K::Key_F4, ID_CLOSE_CURRENT_TAB},
        {K::Key_F4, ID_CLOSE_CURRENT_TAB},
        {K::Key_Left, ID_GO_PREV},
        {K::Key_Return, ID_ADD_EVENT},
        {pad | K::Key_Enter, ID_ADD_EVENT},
        {K::Key_PageUp, ID_LIST_TOP},
        {ctrl | K::Key_E, ID_SHOW_EVENTS},
        {K::Key_Up, ID_LIST_PAGE_UP},
        {ctrl | K::Key_F, ID_SHOW_FILTERS},
        {ctrl | K::Key_L, ID_SHOW_LOG},
        {K::Key_F12, ID_SHOW_LOG},
        {K::Key_Home, ID_GO_FIRST},
        {ctrl | K::Key_O, ID_OPEN_FILE},
        {K::Key_PageDown, ID_LIST_BOTTOM},
        {K::Key_Space, ID_PLAY},
        {K::Key_Down, ID_LIST_PAGE_DOWN},
        {ctrl | K::Key_Y, ID_REDO},
        {K::Key_End, ID_GO_LAST},
        {ctrl | K::Key_S, ID_SAVE_FILE},
        {ctrl | K::Key_Z, ID_UNDO},
        {K::Key_Delete, ID_DELETE},
        {ctrl | K::Key_M, ID_MONITOR_VIEW},
        {pad | K::Key_Plus, ID_ZOOM_IN},
        {pad | K::Key_Minus, ID_ZOOM_OUT},
    };
    return table;
}

unsigned TranslateAccelerator(const QKeyEvent& event)
{
    // Shift and Alt make another key; the keypad flag only tells keypad keys apart.
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::KeypadModifier);
    // Ctrl+Shift+S finds the row of S, but Ctrl with Shift differs from Ctrl alone, so the search
    // goes on and ends with 0.
    for (const Accelerator& a : GetAcceleratorTable()) {
        if (a.key.key() != event.key())
            continue;
        // A Right arrow that carries the keypad flag loses it, since its row doesn't ask for it,
        // and gives ID_GO_NEXT. The Plus row does ask for it, so a plus from the main keys doesn't
        // zoom.
        Qt::KeyboardModifiers wanted = a.key.keyboardModifiers();
        Qt::KeyboardModifiers have = mods;
        // Keys that exist only once (arrows, Home, ...) arrive with the keypad flag on some layouts.
        if (!(wanted & Qt::KeypadModifier))
            have &= ~Qt::KeypadModifier;
        if (have == wanted)
            return a.command;
    }
    return 0;
}

QIcon LoadIconResource(int iconId)
{
    InitUiResources();
    // Id 128 becomes ":/icons/128.png". The existence check makes an unknown id a null icon, which
    // the caller can test with isNull().
    const QString path = QStringLiteral(":/icons/%1.png").arg(iconId);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QCursor LoadCursorResource(int cursorId)
{
    InitUiResources();
    // QPixmap needs a running QGuiApplication, so this loader can't be used before one exists. A
    // picture that fails to load gives the default arrow cursor; a 32 x 32 one gets its hot spot
    // at (16, 16).
    const QPixmap picture(QStringLiteral(":/cursors/%1.png").arg(cursorId));
    if (picture.isNull())
        return QCursor();
    // Both cursors are double arrows centred in their 32 x 32 picture.
    return QCursor(picture, picture.width() / 2, picture.height() / 2);
}

QByteArray LoadSoundResource(int soundId)
{
    InitUiResources();
    // Id 302 opens ":/sounds/302.wav"; a file that can't be opened gives an empty array and no
    // other sign of failure.
    QFile file(QStringLiteral(":/sounds/%1.wav").arg(soundId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
