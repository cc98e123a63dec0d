// A bed's inner flags and hooks as tests set them: a save or an edit shown
// as running without its thread, a bed marked as a file bed or recording
// without a file or a device, the load and the watchdog slowed or held.
// Code outside the bed changes this state only through the bed's
// operations; only tests reach it directly, through this probe, which
// DISPLAY names as its friend.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/Display.h"

struct DisplayProbe {
    static void SetEditing(DISPLAY& bed, bool on) { bed.editing.store(on); }
    static void SetLoading(DISPLAY& bed, bool on) { bed.loading.store(on); }
    static void SetSaving(DISPLAY& bed, bool on) { bed.saving.store(on); }
    static void SetPlaying(DISPLAY& bed, bool on) { bed.playing.store(on); }
    static void SetShowsFile(DISPLAY& bed, bool on) { bed.fileFlag.store(on); }
    static void SetRecordingFlag(DISPLAY& bed, bool on) { bed.recording.store(on); }
    static void StopWaitingForPatient(DISPLAY& bed) { bed.waitRef.store(0); }
    static void SetTimeTotal(DISPLAY& bed, double seconds) { bed.timeTotal.store(seconds); }
    static void BumpDataVersion(DISPLAY& bed) { ++bed.dataVersion; }
    static bool EditThreadStarted(const DISPLAY& bed) { return bed.editThread.joinable(); }
    static const std::vector<std::string>& FilesToMerge(const DISPLAY& bed) { return bed.filesToMerge; }

    // Time between two watchdog visits (milliseconds; kWatchdogPassMs restores it).
    static void SetWatchdogPassMs(int ms) { DISPLAY::watchdogPassMs.store(ms); }
    // Called on the loading thread once the files are read, before they are
    // prepared for display (null removes it).
    static void SetLoadHold(std::function<void(DISPLAY&)> hold) { DISPLAY::loadHoldForTests = std::move(hold); }
    // The load hands its records over every this many instead of by time (0: by time).
    static void SetLoadChunkRecords(size_t records) { DISPLAY::loadChunkRecordsForTests.store(records); }
};
