// The updater: downloads the installer package from the cloud service over
// verified TLS, checks its signature against the public key the
// configuration names, and only then starts it (without a shell) and ends
// the program. Every refusal is said to the user and logged.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

class Http;

// The configuration key naming the PEM file of the key that signs packages.
inline constexpr const char* kUpdateKeyKey = "UPDATE_PUBLIC_KEY";
// The package and its detached signature on the server.
inline constexpr const char* kUpdatePackagePath = "/getmr.php";
inline constexpr const char* kUpdateSignaturePath = "/getmr.sig";
// A package below this size is no installer.
inline constexpr uint64_t kUpdateMinimumBytes = 1000000;
inline constexpr uint64_t kUpdateMaximumBytes = uint64_t(2) << 30;
inline constexpr size_t kUpdateMaximumSignatureBytes = 16384;
// Test-only: a program started with the verified package's path instead of
// the package itself.
inline constexpr const char* kInstallCommandEnv = "MEDRA_TEST_INSTALL_COMMAND";

// The progress of the package's download: bytes done and expected; false
// cancels it.
using UpdateProgress = std::function<bool(uint64_t done, uint64_t total)>;
// Every request of an update, as one job: the package's download (with the
// progress given) and then its signature's. True when both arrived whole.
using UpdateJob = std::function<bool(const UpdateProgress& progress)>;

struct UpdateHooks {
    // Runs the job on a thread of its own while it shows how the package at
    // `path` comes (the window's download dialog), so that no wait for the
    // update server holds the calling thread's window; true when the job
    // ended true. Unset: the job runs on the calling thread.
    std::function<bool(Http& http, const std::string& path, const UpdateJob& job)> download;
    // Tells the user (a message box); unset: nothing beyond the log.
    std::function<void(const std::string& text)> message;
    // Starts the verified package; unset: StartInstallerPackage.
    std::function<bool(const std::string& package)> start;
    // True once the program is stopping: every request of the update ends
    // at once. Unset: the requests run to their end or their limits.
    std::function<bool()> stopping;
};

// The download run by the hooks' default: fails on a read error, a length
// other than the announced one, a short write and a size above the maximum.
bool DownloadUpdateFile(Http& http, const std::string& path, const std::string& localFile,
                        const UpdateProgress& progress);

// Whether signature (raw bytes) is a valid signature of the file's bytes
// for the public key in keyFile (PEM; RSA and EC keys sign SHA-256 digests,
// Ed25519 and Ed448 keys sign the bytes). The reason goes to error.
bool VerifyPackageSignature(const std::string& package, const std::string& signature, const std::string& keyFile,
                            std::string& error);

// Copies the program to "<program>.old" and starts the package (made
// executable for its owner) without a shell; with kInstallCommandEnv set,
// starts that program with the package's path instead.
bool StartInstallerPackage(const std::string& package);

// The whole update. True when a verified package was started; the caller
// then ends the program.
bool RunUpdate(const UpdateHooks& hooks);
