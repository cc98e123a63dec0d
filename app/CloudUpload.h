// The cloud upload: in recorder mode one thread sends finished recording
// files (".medra") under the recording folder to the cloud service, one at a
// time, and deletes each once the service answered "success". It works in
// passes at random intervals and only while "CLOUD_UPLOAD" is "1". A file
// is deleted only once sent, or when it holds no record at all.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class MRApp;

// What a pass needs of the application (tests give their own).
struct CloudUploadHooks {
    // Waits up to ms on the stop flag; true when the program stops.
    std::function<bool(int ms)> wait;
    std::function<bool()> stopping;
    // A value of the global configuration ("CLOUD_UPLOAD", "SAVEDIR").
    std::function<std::string(const std::string& key)> config;
    // The file every bed is writing or showing (read under the shared lock
    // of the list of beds).
    std::function<std::vector<std::string>()> openFiles;
    std::function<uint32_t()> random;
    std::string address;  // the upload address ("UPLOAD_SERVER_IP")
    std::string mrCode;   // the recorder's code, sent as "mrcode"
};

// Files smaller than this are looked into: one that holds no record (a
// header alone) is deleted, not sent; every other file is sent.
inline constexpr uint64_t kUploadMinimumBytes = 10240;
inline constexpr uint32_t kUploadPassSpreadMs = 3000000;
inline constexpr int kUploadPauseMs = 10000;
// The most bytes the service's answer to an upload may have ("success" or a
// short error text).
inline constexpr uint64_t kUploadReplyBytes = 65536;
// Test-only: when set, the wait before every pass is this many milliseconds
// (at most the random spread) instead of a random draw.
inline constexpr const char* kUploadWaitEnv = "MEDRA_TEST_UPLOAD_WAIT_MS";

enum class UploadPassEnd { Complete, Failed, Stopped };

// One walk of the recording folder: uploads and deletes as described above.
// An address of plain HTTP that is not this computer is refused (logged, and
// said by CloudUploadStatus): nothing is sent.
UploadPassEnd CloudUploadPass(const CloudUploadHooks& hooks);
// Why the last pass sent nothing (for the settings dialog); empty when
// nothing stands in the way.
std::string CloudUploadStatus();
// The thread body: random wait, pass, until the stop flag is set.
void CloudUploadThread(const CloudUploadHooks& hooks);
// The wait before the next pass: the test setting, else a random draw.
int UploadPassWaitMs(uint32_t draw);
// The hooks of the running application.
CloudUploadHooks AppCloudUploadHooks(MRApp& app);
// Starts the application's upload thread (recorder mode).
void StartCloudUpload(MRApp& app);
