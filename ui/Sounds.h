// The recorder's two sounds: the event sound when an event marker arrives
// while recording (when "PLAY_SOUND" is "1") and the sound of Backspace
// taking back the newest event. They play from the compiled-in WAVE data
// through ALSA's default device, on a thread of their own, so that nobody
// waits for them; a machine without a sound device logs that once.
#pragma once
#include <functional>

inline constexpr int kEventSoundId = 302;
inline constexpr int kDeleteSoundId = 349;

// Plays the sound resource without waiting; a sound asked for while another
// still plays is dropped.
void PlaySoundResource(int soundId);
// The event sound, when the configuration's "PLAY_SOUND" is "1".
void PlayEventSound();
// Every sound asked for is also passed to the observer (tests look at them);
// an empty function removes it.
void SetSoundObserver(std::function<void(int soundId)> observer);
