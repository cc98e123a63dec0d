#include "app/Update.h"

#include "app/AppPlatform.h"
#include "app/Http.h"
#include "app/ShellIntegration.h"
#include "core/Config.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "platform/Folders.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

void Refuse(const UpdateHooks& hooks, const std::string& text)
{
    AddLog("update: " + text);
    if (hooks.message)
        hooks.message(text);
}

// A folder of this process only, so that nobody can put a file or a link
// at the package's name before or while it is written.
std::string PrivateDownloadFolder()
{
    std::string pattern = TemporaryFolder() + "/medra-update-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return std::string();
    return pattern;
}

bool VerifyStream(EVP_PKEY* key, const std::string& package, const std::string& signature, std::string& error)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const int type = EVP_PKEY_get_base_id(key);
    const bool oneShot = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, oneShot ? nullptr : EVP_sha256(), nullptr, key) != 1) {
        error = "the key cannot check signatures";
        return false;
    }
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    if (oneShot) {
        // These keys sign the whole message at once: the package is read
        // whole (its size is bounded by the download).
        bool opened = false;
        const std::string bytes = ReadFileToString(package, &opened);
        if (!opened) {
            error = "the package cannot be read";
            return false;
        }
        return EVP_DigestVerify(ctx.get(), sig, signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size()) == 1;
    }
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(package.c_str(), "rb"), &std::fclose);
    if (!file) {
        error = "the package cannot be read";
        return false;
    }
    std::vector<unsigned char> buf(1 << 16);
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), file.get())) > 0)
        if (EVP_DigestVerifyUpdate(ctx.get(), buf.data(), n) != 1)
            return false;
    if (std::ferror(file.get())) {
        error = "the package cannot be read";
        return false;
    }
    return EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) == 1;
}

// Why the package's download failed, in the words of its request: stalled,
// a TLS failure, the server's status, a reply refused for its size.
std::string DownloadFailure(const Http& http)
{
    if (http.cancelled)
        return "the download was cancelled";
    if (!http.lastError.empty())
        return http.lastError;
    if (http.statusCode != 0 && http.statusCode != 200)
        return "the server answered with status " + std::to_string(http.statusCode);
    return "the package did not arrive whole";
}

}  // namespace

bool DownloadUpdateFile(Http& http, const std::string& path, const std::string& localFile,
                        const UpdateProgress& progress)
{
    uint64_t received = 0;
    http.maxReplyBytes = kUpdateMaximumBytes;
    const bool ok = http.Download(path, localFile, [&](uint64_t done, uint64_t total) {
        received = done;
        return progress ? progress(done, total) : true;
    });
    std::error_code ec;
    // The whole reply arrived (Http checks the announced length); what is
    // on the disk must be exactly that much.
    return ok && fs::file_size(localFile, ec) == received && !ec;
}

bool VerifyPackageSignature(const std::string& package, const std::string& signature, const std::string& keyFile,
                            std::string& error)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> keyIn(std::fopen(keyFile.c_str(), "rb"), &std::fclose);
    if (!keyIn) {
        error = "the public key " + keyFile + " cannot be read";
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PUBKEY(keyIn.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    if (!key) {
        error = "the file " + keyFile + " holds no public key";
        return false;
    }
    if (signature.empty() || signature.size() > kUpdateMaximumSignatureBytes) {
        error = "the package's signature is not valid";
        return false;
    }
    if (!VerifyStream(key.get(), package, signature, error)) {
        if (error.empty())
            error = "the package's signature is not valid";
        return false;
    }
    return true;
}

bool StartInstallerPackage(const std::string& package)
{
    if (const char* command = std::getenv(kInstallCommandEnv); command && *command)
        return SpawnDetached({command, package});
    // The running program is kept beside itself for going back.
    const std::string program = SelfExecutablePath();
    std::error_code ec;
    fs::copy_file(program, program + ".old", fs::copy_options::overwrite_existing, ec);
    if (ec)
        AddLog("update: the program could not be copied to " + program + ".old: " + ec.message());
    if (chmod(package.c_str(), 0700) != 0)
        return false;
    return SpawnDetached({package});
}

bool RunUpdate(const UpdateHooks& hooks)
{
    const std::string address = GetConfig("UPLOAD_SERVER_IP");
    if (address.empty()) {
        // Nothing was tried: said in the log (and by "/u" on standard
        // error), without a question to answer.
        AddLog("update: no update source configured");
        return false;
    }
    const std::string keyFile = GetConfig(kUpdateKeyKey);
    if (keyFile.empty()) {
        Refuse(hooks, std::string("Update refused: no public key is configured (") + kUpdateKeyKey + ")");
        return false;
    }
    Http http(address, "", "");
    if (!http.secure) {
        Refuse(hooks, "Update refused: the update server " + address + " is not reached over TLS");
        return false;
    }
    if (hooks.stopping)
        http.keepGoing = [&hooks] { return !hooks.stopping(); };
    const std::string folder = PrivateDownloadFolder();
    if (folder.empty()) {
        Refuse(hooks, "Download error: no private folder could be made under " + TemporaryFolder());
        return false;
    }
    const std::string package = folder + "/setup_" + std::to_string(uint32_t(std::time(nullptr))) + ".run";
    AddLog("update: downloading " + http.host + ":" + std::to_string(http.port) + kUpdatePackagePath);
    // Both requests run in the job, off the window's thread when the hooks
    // show a dialog: a server that holds either one holds no window, and
    // the program's end cuts them short.
    std::vector<uint8_t> sigBytes;
    std::string failure;
    const UpdateJob job = [&](const UpdateProgress& progress) {
        if (!DownloadUpdateFile(http, kUpdatePackagePath, package, progress)) {
            failure = "Download error: " + DownloadFailure(http);
            return false;
        }
        std::error_code ec;
        const uintmax_t size = fs::file_size(package, ec);
        if (ec || size < kUpdateMinimumBytes) {
            failure = "Update refused: the package holds only " + std::to_string(ec ? 0 : size) + " bytes";
            return false;
        }
        http.maxReplyBytes = kUpdateMaximumSignatureBytes;
        if (!http.Request("GET", kUpdateSignaturePath, {}, nullptr, 0, sigBytes, std::string(), nullptr)) {
            failure = "Update refused: the package's signature could not be downloaded (" +
                      (http.cancelled ? std::string("the download was cancelled") : http.lastError) + ")";
            return false;
        }
        return true;
    };
    const bool fetched = hooks.download ? hooks.download(http, kUpdatePackagePath, job) : job(nullptr);
    const auto discard = [&] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    };
    if (!fetched) {
        discard();  // a failed download leaves no file at the package's name
        Refuse(hooks, failure.empty() ? "Download error: the download was cancelled" : failure);
        return false;
    }
    std::string error;
    if (!VerifyPackageSignature(package, std::string(sigBytes.begin(), sigBytes.end()), keyFile, error)) {
        discard();
        Refuse(hooks, "Update refused: " + error);
        return false;
    }
    AddLog("update: the package verified; starting it");
    if (!(hooks.start ? hooks.start(package) : StartInstallerPackage(package))) {
        Refuse(hooks, "Update refused: the package could not be started");
        return false;
    }
    return true;
}
