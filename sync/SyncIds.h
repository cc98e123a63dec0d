// Control ids of the download tool's dialog (each control's object name is
// its id as text), its layout combo's texts and its timers.
#pragma once

inline constexpr int kIdBrowse = 1000;          // button "..."
inline constexpr int kIdFolder = 1001;          // edit: download target folder
inline constexpr int kIdUserId = 1002;          // edit: user id
inline constexpr int kIdPassword = 1003;        // edit: password
inline constexpr int kIdFileName = 1004;        // static: file being downloaded
inline constexpr int kIdStart = 1005;           // button "Start Download"
inline constexpr int kIdStop = 1006;            // button "Stop"
inline constexpr int kIdTotalBar = 1007;        // progress bar of the run
inline constexpr int kIdSaveId = 1008;          // check box "Save ID"
inline constexpr int kIdSavePw = 1009;          // check box "Save PW"
inline constexpr int kIdFileBar = 1010;         // progress bar of the file
inline constexpr int kIdLogin = 1011;           // button "Login" / "Logout"
inline constexpr int kIdFilePercent = 1012;     // static
inline constexpr int kIdTotalPercent = 1013;    // static
inline constexpr int kIdFileRemaining = 1014;   // static
inline constexpr int kIdTotalRemaining = 1015;  // static
inline constexpr int kIdByteCount = 1016;       // static
inline constexpr int kIdFileCount = 1017;       // static
inline constexpr int kIdTree = 1018;            // the file tree
inline constexpr int kIdStatus = 1019;          // static: the status line
inline constexpr int kIdLayout = 1020;          // drop-down list: folder layout
inline constexpr int kIdServer = 1021;          // combo box: server

inline constexpr int kStatusTimerMs = 1000;  // timer 1: status refresh during a run
inline constexpr int kTrayTimerMs = 500;     // timer 3: tray animation
inline constexpr const char* kDialogTitle = "MedraSync 1.1.1";
