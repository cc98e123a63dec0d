#include "core/Config.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"

#include "ui/Sounds.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <QByteArray>

#include "ui/Resources.h"

namespace {

std::mutex observerMutex;
std::function<void(int)> soundObserver;
std::atomic<bool> playing{false};

// The thread playing the current sound. It is joined before the next sound
// starts and when the program ends, so no sound outlives the program's data.
struct Player {
    std::mutex mutex;
    std::thread thread;
    ~Player()
    {
        std::lock_guard lock(mutex);
        if (thread.joinable())
            thread.join();
    }
};

// Made at the first sound, so it is destroyed (and its thread joined) at
// exit before the log and the other objects made before it, which the
// playing thread still uses.
Player& SoundPlayer()
{
    static Player player;
    return player;
}
std::atomic<bool> noDeviceLogged{false};

struct WaveData {
    unsigned channels = 0, rate = 0, bits = 0;
    const char* samples = nullptr;
    size_t bytes = 0;
};

uint32_t Le32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

uint16_t Le16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t(u[0] | u[1] << 8);
}

// The PCM format and samples of a RIFF/WAVE file, every chunk length checked.
bool ParseWave(const QByteArray& file, WaveData& out)
{
    const char* p = file.constData();
    const size_t n = static_cast<size_t>(file.size());
    if (n < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return false;
    bool format = false;
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t size = Le32(p + at + 4);
        const char* body = p + at + 8;
        if (size > n - at - 8)
            return false;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && size >= 16) {
            if (Le16(body) != 1)  // integer PCM only
                return false;
            out.channels = Le16(body + 2);
            out.rate = Le32(body + 4);
            out.bits = Le16(body + 14);
            format = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            out.samples = body;
            out.bytes = size;
            return format && out.channels >= 1 && out.channels <= 8 && out.rate >= 1000 && out.rate <= 192000 &&
                   (out.bits == 8 || out.bits == 16);
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// ALSA's own complaints (a machine without a sound card) stay off the
// standard error: a failed open is logged once here instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void Play(QByteArray file)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(QuietAlsa); });
    WaveData w;
    if (!ParseWave(file, w)) {
        AddLog("sound: the sound resource is not a PCM WAVE file\n");
        return;
    }
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc >= 0)
        rc = snd_pcm_set_params(pcm, w.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                                SND_PCM_ACCESS_RW_INTERLEAVED, w.channels, w.rate, 1, 200000);
    if (rc < 0) {
        if (!noDeviceLogged.exchange(true))
            AddLog(std::string("sound: no sound device to play on (") + snd_strerror(rc) + ")\n");
        if (pcm)
            snd_pcm_close(pcm);
        return;
    }
    const size_t frameBytes = size_t(w.channels) * (w.bits / 8);
    snd_pcm_uframes_t left = w.bytes / frameBytes;
    const char* at = w.samples;
    while (left > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, at, left);
        if (written < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0)
                break;
            continue;
        }
        left -= static_cast<snd_pcm_uframes_t>(written);
        at += static_cast<size_t>(written) * frameBytes;
    }
    snd_pcm_drain(pcm);
    snd_pcm_close(pcm);
}

}  // namespace

void SetSoundObserver(std::function<void(int)> observer)
{
    std::lock_guard lock(observerMutex);
    soundObserver = std::move(observer);
}

void PlaySoundResource(int soundId)
{
    {
        std::lock_guard lock(observerMutex);
        if (soundObserver)
            soundObserver(soundId);
    }
    QByteArray file = LoadSoundResource(soundId);
    if (file.isEmpty() || playing.exchange(true))
        return;
    Player& player = SoundPlayer();
    std::lock_guard lock(player.mutex);
    if (player.thread.joinable())
        player.thread.join();  // it has ended: `playing` was clear
    player.thread = std::thread([file = std::move(file)] {
        RunGuarded("playing a sound", [&] { Play(file); });
        playing = false;
    });
}

void PlayEventSound()
{
    if (GetConfig("PLAY_SOUND") == "1")
        PlaySoundResource(kEventSoundId);
}
