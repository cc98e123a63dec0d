#include "ui/Resources.h"

#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <map>
#include <mutex>

#include "ui/Button.h"
#include "ui/CommandEvent.h"

// Outside any namespace, as the resource system wants.
static void RegisterMedraResources()
{
    Q_INIT_RESOURCE(medra);
}

namespace {

// Registered before main, so bitmaps load wherever this file is linked in.
const bool resourcesRegistered = (RegisterMedraResources(), true);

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

const std::map<unsigned, std::vector<MENU_ITEM>>& Menus()
{
    static const std::map<unsigned, std::vector<MENU_ITEM>> menus = {
        {kMenuTrack,
         {{1828, "Save as"}, {827, "Copy values to clipboard"}, {0, ""}, {1870, "Delete"}, {1825, "Crop"}, {0, ""},
          {922, "Set track height"}}},
        {kMenuTray, {{1867, "E&xit"}}},
        {kMenuScale,
         {{844, "Fit to window\t0"}, {0, ""}, {851, "500 pixel/s"}, {852, "200 pixel/s"}, {853, "100 pixel/s"},
          {854, "50 pixel/s\t1"}, {855, "20 pixel/s"}, {856, "10 pixel/s\t2"}, {857, "5 pixel/s"}, {858, "2 pixel/s"},
          {859, "1 pixel/s\t3"}, {860, "0.5 pixel/s"}, {861, "0.2 pixel/s"}, {862, "0.1 pixel/s\t4"},
          {863, "0.05 pixel/s"}, {864, "0.02 pixel/s"}, {865, "0.01 pixel/s"}}},
    };
    return menus;
}

}  // namespace

void InitUiResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!resourcesRegistered)
            RegisterMedraResources();
    });
}

std::string LoadResourceString(uint64_t id)
{
    const auto& table = StringTable();
    const auto it = table.find(id);
    return it == table.end() ? std::string() : std::string(it->second);
}

void InstallCommandTooltips()
{
    SetButtonTextSource(LoadResourceString);
}

const std::vector<MENU_ITEM>& GetMenuResource(unsigned menuId)
{
    static const std::vector<MENU_ITEM> none;
    const auto& menus = Menus();
    const auto it = menus.find(menuId);
    return it == menus.end() ? none : it->second;
}

QMenu* BuildMenu(unsigned menuId, QWidget* target, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const MENU_ITEM& item : GetMenuResource(menuId)) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        const unsigned command = item.command;
        QObject::connect(action, &QAction::triggered, menu, [target, command] { PostCommand(target, command); });
    }
    return menu;
}

const std::vector<ACCELERATOR>& GetAcceleratorTable()
{
    using K = Qt::Key;
    constexpr auto ctrl = Qt::ControlModifier;
    constexpr auto pad = Qt::KeypadModifier;
    static const std::vector<ACCELERATOR> table = {
        {ctrl | K::Key_D, 894},     {K::Key_Right, 893},      {ctrl | K::Key_F4, 880},  {K::Key_F4, 880},
        {K::Key_Left, 892},         {K::Key_Return, 1778},    {pad | K::Key_Enter, 1778}, {K::Key_PageUp, 890},
        {ctrl | K::Key_E, 895},     {K::Key_Up, 896},         {ctrl | K::Key_F, 1839},  {ctrl | K::Key_L, 1859},
        {K::Key_F12, 1859},         {K::Key_Home, 1833},      {ctrl | K::Key_O, 1823},  {K::Key_PageDown, 891},
        {K::Key_Space, 1082},       {K::Key_Down, 897},       {ctrl | K::Key_Y, 927},   {K::Key_End, 1834},
        {ctrl | K::Key_S, 1824},    {ctrl | K::Key_Z, 926},   {K::Key_Delete, 1870},    {ctrl | K::Key_M, 884},
        {pad | K::Key_Plus, 1826},  {pad | K::Key_Minus, 1827},
    };
    return table;
}

unsigned TranslateAccelerator(const QKeyEvent& event)
{
    // Shift and Alt make another key; the keypad flag only tells keypad keys apart.
    const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::KeypadModifier);
    for (const ACCELERATOR& a : GetAcceleratorTable()) {
        if (a.key.key() != event.key())
            continue;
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
    const QString path = QStringLiteral(":/icons/%1.png").arg(iconId);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QCursor LoadCursorResource(int cursorId)
{
    InitUiResources();
    const QPixmap picture(QStringLiteral(":/cursors/%1.png").arg(cursorId));
    if (picture.isNull())
        return QCursor();
    // Both cursors are double arrows centred in their 32 x 32 picture.
    return QCursor(picture, picture.width() / 2, picture.height() / 2);
}

QByteArray LoadSoundResource(int soundId)
{
    InitUiResources();
    QFile file(QStringLiteral(":/sounds/%1.wav").arg(soundId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
