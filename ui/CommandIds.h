// The main window's command ids, shared by its buttons, accelerator table
// 128, the menus and the string table (the tooltip of a button is the text
// of its command id).
#pragma once
#include <cstdint>

// The values rise from here down to ID_TOOL_MORE, so a number used twice, or one that falls inside
// a FIRST to LAST block, is easy to spot when an id is added. The type is the one CommandEvent
// carries, so an id goes through PostCommand without a conversion.
inline constexpr uint64_t ID_TIME_SHIFT = 130;
inline constexpr uint64_t ID_RUN_UTILS = 145;
inline constexpr uint64_t ID_COPY_VALUES = 827;
inline constexpr uint64_t ID_FIT_MENU = 844;
// This and the next id are the ends of a block, both included: 865 - 851 + 1 = 15 values. The
// numbers in between have no names here but are taken, so no other command may use them.
inline constexpr uint64_t ID_SCALE_FIRST = 851;  // "500 pixel/s"
inline constexpr uint64_t ID_SCALE_LAST = 865;   // "0.01 pixel/s"
inline constexpr uint64_t ID_CLOSE_CURRENT_TAB = 880;
inline constexpr uint64_t ID_MONITOR_VIEW = 884;
inline constexpr uint64_t ID_HIDE_DEVICE = 887;
inline constexpr uint64_t ID_RESTORE_DEVICE = 888;
inline constexpr uint64_t ID_LIST_TOP = 890;
inline constexpr uint64_t ID_LIST_BOTTOM = 891;
inline constexpr uint64_t ID_GO_PREV = 892;
inline constexpr uint64_t ID_GO_NEXT = 893;
inline constexpr uint64_t ID_SHOW_DEVICES = 894;
inline constexpr uint64_t ID_SHOW_EVENTS = 895;
inline constexpr uint64_t ID_LIST_PAGE_UP = 896;
inline constexpr uint64_t ID_LIST_PAGE_DOWN = 897;
inline constexpr uint64_t ID_TRACK_HEIGHT = 922;
inline constexpr uint64_t ID_EXPORT_CSV = 923;
inline constexpr uint64_t ID_UNDO = 926;
inline constexpr uint64_t ID_REDO = 927;
inline constexpr uint64_t ID_PATIENT_ID = 939;
inline constexpr uint64_t ID_STOP_RECORDING = 1081;
inline constexpr uint64_t ID_PLAY = 1082;
// A block of 30 values, 1301 to 1330 with both ends; a 31st would be 1331, past ID_TAB_LAST.
inline constexpr uint64_t ID_TAB_FIRST = 1301;
inline constexpr uint64_t ID_TAB_LAST = 1330;
// A different command from ID_CLOSE_CURRENT_TAB (880); code that matches one does not see the
// other.
inline constexpr uint64_t ID_CLOSE_TAB = 1769;
inline constexpr uint64_t ID_EDIT_TAB = 1770;
inline constexpr uint64_t ID_START_RECORDING = 1776;
inline constexpr uint64_t ID_ADD_EVENT = 1778;
inline constexpr uint64_t ID_SAVE_JPEG = 1815;
inline constexpr uint64_t ID_OPEN_FILE = 1823;
inline constexpr uint64_t ID_SAVE_FILE = 1824;
inline constexpr uint64_t ID_CROP = 1825;
inline constexpr uint64_t ID_ZOOM_IN = 1826;
inline constexpr uint64_t ID_ZOOM_OUT = 1827;
inline constexpr uint64_t ID_SAVE_SELECTION = 1828;
inline constexpr uint64_t ID_SAVE_AS = 1831;
inline constexpr uint64_t ID_SETTINGS = 1832;
inline constexpr uint64_t ID_GO_FIRST = 1833;
inline constexpr uint64_t ID_GO_LAST = 1834;
inline constexpr uint64_t ID_SHOW_FILTERS = 1839;
inline constexpr uint64_t ID_FIT_TO_WINDOW = 1840;
inline constexpr uint64_t ID_DELETE_TRACK = 1847;
inline constexpr uint64_t ID_SHOW_LOG = 1859;
inline constexpr uint64_t ID_ADD_DEVICE = 1860;
inline constexpr uint64_t ID_DELETE_DEVICE = 1861;
inline constexpr uint64_t ID_EDIT_DEVICE = 1862;
inline constexpr uint64_t ID_MAXIMIZE = 1864;
inline constexpr uint64_t ID_MINIMIZE = 1865;
inline constexpr uint64_t ID_NORMALIZE = 1866;
inline constexpr uint64_t ID_CLOSE = 1867;
inline constexpr uint64_t ID_ACTUAL_SIZE = 1868;
inline constexpr uint64_t ID_DELETE = 1870;
// Lies below the block that starts at 1874, so a range test from ID_RECENT_FIRST to ID_RECENT_LAST
// does not catch it.
inline constexpr uint64_t ID_RECENT_FILES = 1871;
// Ten values with both ends: 1874 has offset 0 in the block and 1883 has offset 9.
inline constexpr uint64_t ID_RECENT_FIRST = 1874;
inline constexpr uint64_t ID_RECENT_LAST = 1883;
inline constexpr uint64_t ID_SELECT_ALL = 1893;
inline constexpr uint64_t ID_SELECT_NONE = 1894;
inline constexpr uint64_t ID_HOMEPAGE = 1897;
inline constexpr uint64_t ID_SCALE_MENU = 1898;
inline constexpr uint64_t ID_EDIT_TRACK = 1899;
inline constexpr uint64_t ID_NEW_TAB = 1900;
// Outside 1301 to 1330, so neither paging id can be mistaken for one of the tab block.
inline constexpr uint64_t ID_TAB_PAGE_PREV = 1901;
inline constexpr uint64_t ID_TAB_PAGE_NEXT = 1902;
inline constexpr uint64_t ID_DEVICE_INFO = 1903;
// The tool bar's "more" button: a menu of the tool buttons that do not fit.
inline constexpr uint64_t ID_TOOL_MORE = 1960;
// A separator button of the tool bar: inert.
inline constexpr uint64_t ID_NONE = 0;
