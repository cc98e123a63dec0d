// The program's resources: the string table (command texts, shown as button
// tooltips and menu texts), the menus, accelerator table 128, and the icons,
// cursors and sounds compiled in with the Qt resource system (bitmaps are
// loaded by Canvas::LoadBitmapResource). The pictures and sounds are drawn
// and synthesised by tools/make-resources.py.
#pragma once
#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QKeyCombination>
#include <cstdint>
#include <string>
#include <vector>

class QKeyEvent;
class QMenu;
class QWidget;

// Registers the compiled-in resources (safe to call more than once).
void InitUiResources();

// The string-table text of an id; empty when the id has none.
std::string LoadResourceString(uint64_t id);
// Makes buttons show the string-table text of their command as tooltip.
void InstallCommandTooltips();

inline constexpr unsigned kMenuTrack = 4;    // right button in the track area
inline constexpr unsigned kMenuTray = 249;   // tray icon
inline constexpr unsigned kMenuScale = 276;  // zoom scales
inline constexpr unsigned kAcceleratorTable = 128;

struct MenuItem {
    unsigned command;  // 0 for a separator
    const char* text;  // '&' marks the mnemonic, "\t" starts the key text
};
// The items of a menu resource; empty for an unknown id.
const std::vector<MenuItem>& GetMenuResource(unsigned menuId);
// A Qt menu of the resource; each action carries its command id as data and,
// when triggered, posts the command to target.
QMenu* BuildMenu(unsigned menuId, QWidget* target, QWidget* parent = nullptr);

struct Accelerator {
    QKeyCombination key;
    unsigned command;
};
const std::vector<Accelerator>& GetAcceleratorTable();
// The command of a key press by accelerator table 128, 0 when none.
unsigned TranslateAccelerator(const QKeyEvent& event);

// Device badges: open (and with traffic sent, received, both), connecting, closed.
inline constexpr int kBadgeOpen = 225, kBadgeConnecting = 226, kBadgeSent = 244, kBadgeReceived = 245, kBadgeBoth = 246,
                     kBadgeClosed = 285;

inline constexpr int kCursorVerticalResize = 233;
inline constexpr int kCursorHorizontalResize = 234;
inline constexpr int kSoundEvent = 302;
inline constexpr int kSoundDelete = 349;

// Icons 128 (the program) and 279, 265..269 (tray: idle, then the recording frames).
QIcon LoadIconResource(int iconId);
QCursor LoadCursorResource(int cursorId);
// The bytes of a WAVE resource (a complete .wav file); empty when unknown.
QByteArray LoadSoundResource(int soundId);
