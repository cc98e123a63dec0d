#include "drivers/monitors/Masimo.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Masimo : Root", Masimo);
MEDRA_REGISTER_DRIVER("Masimo : Radical7", Radical7);

namespace {

// A row of the catalogue and the key of the protocol that fills it (empty:
// none does).
struct MasimoTrackRow {
    TrackRow track;
    const char* key;
};

constexpr uint32_t kMasimoWhite = 0xFFFFFFFF;
constexpr uint32_t kSky = 0xFF87CEFA;
constexpr uint32_t kMasimoRed = 0xFFFF0000;
constexpr uint32_t kPlum = 0xFFDDA0DD;
constexpr uint32_t kYellow = 0xFFFFFF00;

const MasimoTrackRow kMasimoTracks[] = {
    {{REC_STR, "DEVICE_DATE", "", 0, 0, kMasimoWhite, 0}, ""},
    {{REC_STR, "DEVICE_TIME", "", 0, 0, kMasimoWhite, 0}, ""},
    {{REC_NUM, "SPO2", "%", 90, 100, kSky, 10}, "SPO2"},
    {{REC_NUM, "BPM", "/min", 30, 150, kSky, 9}, "BPM"},
    {{REC_NUM, "PI", "", 0, 100, kMasimoWhite, 0}, "PI"},
    {{REC_NUM, "SPCO", "%", 0, 10, kMasimoWhite, 0}, "SPCO"},
    {{REC_NUM, "SPMET", "%", 0, 10, kMasimoWhite, 0}, "SPMET"},
    {{REC_NUM, "SPHB", "g/dL", 5, 15, kMasimoRed, 72}, "SPHB"},
    {{REC_NUM, "SPOC", "mL/dL", 0, 20, kMasimoRed, 0}, "SPOC"},
    {{REC_NUM, "PVI", "%", 5, 20, kMasimoRed, 71}, "PVI"},
    {{REC_NUM, "RPVI", "%", 5, 20, kMasimoRed, 71}, "RPVI"},
    {{REC_NUM, "PSI", "", 0, 100, kPlum, 70}, "eegPSI"},
    {{REC_NUM, "ORI", "", 0, 1, kMasimoWhite, 73}, "ORI"},
    {{REC_NUM, "RRA", "/min", 0, 50, kSky, 0}, ""},
    {{REC_NUM, "FICO2_MMHG", "mmHg", 0, 50, kYellow, 0}, "capnoFiCO2"},
    {{REC_NUM, "ETCO2_MMHG", "mmHg", 0, 50, kYellow, 15}, "capnoEtCO2"},
    {{REC_NUM, "RRCO2", "/min", 0, 30, kYellow, 14}, "capnoRR"},
    {{REC_NUM, "EMG", "%", 0, 100, kPlum, 0}, "eegEMG"},
    {{REC_NUM, "SR", "%", 0, 100, kPlum, 0}, "eegSR"},
    {{REC_NUM, "SEFL", "Hz", 0, 30, kPlum, 82}, "eegSEFL"},
    {{REC_NUM, "SEFR", "Hz", 0, 30, kPlum, 0}, "eegSEFR"},
    {{REC_NUM, "ARTF", "%", 0, 100, kPlum, 0}, "eegARTF"},
    {{REC_NUM, "SO2_1", "%", 40, 100, kMasimoWhite, 42}, "o3rSO2_1"},
    {{REC_NUM, "SO2_2", "%", 40, 100, kMasimoWhite, 43}, "o3rSO2_2"},
    {{REC_NUM, "SO2_3", "%", 40, 100, kMasimoWhite, 42}, "o3rSO2_3"},
    {{REC_NUM, "SO2_4", "%", 40, 100, kMasimoWhite, 43}, "o3rSO2_4"},
    {{REC_NUM, "DELTA_SO2_1", "%", 40, 100, kMasimoWhite, 0}, "o3deltaSpO2_1"},
    {{REC_NUM, "DELTA_SO2_2", "%", 40, 100, kMasimoWhite, 0}, "o3deltaSpO2_2"},
    {{REC_NUM, "DELTA_SO2_3", "%", 40, 100, kMasimoWhite, 0}, "o3deltaSpO2_3"},
    {{REC_NUM, "DELTA_SO2_4", "%", 40, 100, kMasimoWhite, 0}, "o3deltaSpO2_4"},
    {{REC_NUM, "DELTA_O2_HBI_1", "%", 40, 100, kMasimoWhite, 0}, "o3deltaO2Hbi_1"},
    {{REC_NUM, "DELTA_O2_HBI_2", "%", 40, 100, kMasimoWhite, 0}, "o3deltaO2Hbi_2"},
    {{REC_NUM, "DELTA_O2_HBI_3", "%", 40, 100, kMasimoWhite, 0}, "o3deltaO2Hbi_3"},
    {{REC_NUM, "DELTA_O2_HBI_4", "%", 40, 100, kMasimoWhite, 0}, "o3deltaO2Hbi_4"},
    {{REC_NUM, "DELTA_H_HBI_1", "%", 40, 100, kMasimoWhite, 0}, "o3deltaHHbi_1"},
    {{REC_NUM, "DELTA_H_HBI_2", "%", 40, 100, kMasimoWhite, 0}, "o3deltaHHbi_2"},
    {{REC_NUM, "DELTA_H_HBI_3", "%", 40, 100, kMasimoWhite, 0}, "o3deltaHHbi_3"},
    {{REC_NUM, "DELTA_H_HBI_4", "%", 40, 100, kMasimoWhite, 0}, "o3deltaHHbi_4"},
    {{REC_NUM, "DELTA_C_HBI_1", "%", 40, 100, kMasimoWhite, 0}, "o3deltacHbi_1"},
    {{REC_NUM, "DELTA_C_HBI_2", "%", 40, 100, kMasimoWhite, 0}, "o3deltacHbi_2"},
    {{REC_NUM, "DELTA_C_HBI_3", "%", 40, 100, kMasimoWhite, 0}, "o3deltacHbi_3"},
    {{REC_NUM, "DELTA_C_HBI_4", "%", 40, 100, kMasimoWhite, 0}, "o3deltacHbi_4"},
};

const std::map<std::string, std::string>& MasimoKeyTracks()
{
    static const std::map<std::string, std::string> keys = [] {
        std::map<std::string, std::string> m;
        for (const auto& row : kMasimoTracks)
            if (row.key[0] != '\0')
                m.emplace(row.key, row.track.name);
        return m;
    }();
    return keys;
}

constexpr std::string_view kMasimoKeyTrim{" \r\n\v\t\0", 6};

bool IsMasimoSeparator(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A word's part of its line's form: its key, or what a word without one is.
std::string MasimoWordForm(const std::string& word)
{
    const size_t eq = word.find('=');
    if (eq != std::string::npos)
        return Trim(word.substr(0, eq), kMasimoKeyTrim) + '=';
    if (word.size() == 8 && word[2] == '/' && word[5] == '/')
        return "date";
    if (word.size() == 8 && word[2] == ':' && word[5] == ':')
        return "time";
    return "-";
}

}  // namespace

Masimo::Masimo()
{
    TakeDeviceTypeDefaults(this, "Masimo : Root");
}

void Masimo::InitTracks()
{
    for (const auto& row : kMasimoTracks)
        AddTrackRow(*this, row.track);
}

bool Masimo::Open()
{
    return SerialFramed::Open();
}

void Masimo::StartFramingAtOpen()
{
    TakeDoubtfulWord();
    SerialFramed::StartFramingAtOpen();  // settles a word still held
    ReadWaitingWords();
    word_.clear();
    overlong_ = false;
    lineForm_.clear();
    lineBroken_ = false;
    firstLine_ = true;
    firstWord_ = true;
}

void Masimo::OnReceiveGap()
{
    SerialFramed::OnReceiveGap();
    word_.clear();
    overlong_ = true;  // the bytes up to the next separator belong to a cut word
    // The line lost bytes: its form tells nothing, and a first word that
    // waited for it is no more sure than before.
    lineBroken_ = true;
    firstWord_ = false;
    if (!doubtful_.empty())
        gapDoubtful_.Add(GetName());
    doubtful_.clear();
}

void Masimo::OnClosing()
{
    ProcessInput();
    TakeDoubtfulWord();
    SerialFramed::OnClosing();  // settles a word still held
    ReadWaitingWords();
}

void Masimo::TakeDoubtfulWord()
{
    if (!doubtful_.empty())
        TakeByForm(doubtful_, lineForm_, false, false);
    doubtful_.clear();
}

void Masimo::ReadWaitingWords()
{
    for (const auto& [word, time] : waiting_)
        TakeWord(word, time);
    waiting_.clear();
}

void Masimo::ProcessInput()
{
    char chunk[4096];
    for (size_t n = BytesWaiting(); n > 0; n = BytesWaiting()) {
        const size_t take = std::min(n, sizeof chunk);
        if (!Read(take, chunk))
            return;
        SplitWords(chunk, take);
    }
}

void Masimo::SplitWords(const char* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (IsMasimoSeparator(c)) {
            if (!word_.empty() && !overlong_)
                EndWord();
            word_.clear();
            overlong_ = false;
            // A separator came: whatever follows begins a word.
            firstWord_ = false;
            if (c == '\r' || c == '\n')
                EndLine();
        } else if (!overlong_) {
            if (word_.size() == kMaxWordBytes) {
                word_.clear();
                overlong_ = true;
                drops_.Add(GetName());
            } else {
                word_.push_back(c);
            }
        }
    }
}

bool Masimo::MayBeCutWord(const std::string& word)
{
    const size_t eq = word.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string key = Trim(word.substr(0, eq), kMasimoKeyTrim);
    const auto& keys = MasimoKeyTracks();
    if (keys.find(key) == keys.end())
        return false;
    for (const auto& [other, track] : keys)
        if (other.size() > key.size() && other.compare(other.size() - key.size(), key.size(), key) == 0)
            return true;
    return false;
}

void Masimo::EndWord()
{
    if (!lineBroken_ && lineForm_.size() < kMaxLineFormBytes)
        lineForm_ += MasimoWordForm(word_) + ' ';
    // The first word after an open whose bytes flowed as the port opened,
    // of a key that ends another key, waits for its line's form.
    if (firstWord_ && MayBeTail() && MayBeCutWord(word_)) {
        doubtful_ = word_;
        return;
    }
    if (HoldsALine()) {
        waiting_.emplace_back(word_, ReceivedWall());
        if (waiting_.size() >= kMaxWaitingWords)
            ShowLineForm();
        return;
    }
    OnToken(word_);
}

void Masimo::ShowLineForm()
{
    // A line that lost bytes shows no form: a word held for it is counted.
    if (!lineBroken_ || HoldsALine())
        TakeByForm(std::string(), lineBroken_ ? std::string("\x01") : lineForm_, true, true);
    ReadWaitingWords();
}

void Masimo::EndLine()
{
    if (lineForm_.empty() && doubtful_.empty() && waiting_.empty()) {
        // No word: the line after it begins whole.
        if (firstLine_)
            FirstUnitEnded();
        firstLine_ = false;
        lineBroken_ = false;
        return;
    }
    if (!doubtful_.empty())
        TakeDoubtfulWord();
    else if (!firstLine_ || !MayBeTail())
        ShowLineForm();  // a whole line: its form shows what lines are
    lineForm_.clear();
    lineBroken_ = false;
    if (firstLine_)
        FirstUnitEnded();
    firstLine_ = false;
}

void Masimo::ReadByForm(const std::string& word, double time)
{
    if (!word.empty())
        TakeWord(word, time);
}

void Masimo::OnToken(const std::string& word)
{
    // Placed by its bytes' arrival, not by when the parse got to them.
    TakeWord(word, ReceivedWall());
}

void Masimo::TakeWord(const std::string& word, double time)
{
    if (word.size() == 8 && word[2] == '/' && word[5] == '/')
        PutStrNow("DEVICE_DATE", CleanDeviceText(word));
    else if (word.size() == 8 && word[2] == ':' && word[5] == ':')
        PutStrNow("DEVICE_TIME", CleanDeviceText(word));

    const size_t eq = word.find('=');
    if (eq == std::string::npos)
        return;
    const std::string key = Trim(word.substr(0, eq), kMasimoKeyTrim);
    const std::string value = word.substr(eq + 1);
    // The monitor's marks of an invalid value.
    if (value.find("--") != std::string::npos || value.find(".-") != std::string::npos ||
        value.find("-.") != std::string::npos)
        return;
    const auto& keys = MasimoKeyTracks();
    const auto it = keys.find(key);
    if (it == keys.end())
        return;
    // A value that is not a number whole is a changed digit or a word cut
    // and run into the next: dropped and counted. The monitor writes its
    // percentages with their sign ("SPO2=098%", "PI=03.50%"), which is part
    // of the value's word.
    std::string_view number = value;
    if (!number.empty() && number.back() == '%')
        number.remove_suffix(1);
    const DeviceField field = ReadWholeField(number);
    if (field.damaged)
        damaged_.Add(GetName());
    else if (field.value)
        PutNum(it->second, time, *field.value);
}
