// kelvane-update: the maker's tool for signed updates, and a headless run of
// the application's own updater.
//
//   kelvane-update keygen <secret-key-file>
//       makes an Ed25519 key pair; writes the secret key (Base64, mode 0600,
//       never over an existing file) and prints the public key for the
//       bundle's "UpdatePublicEDKey".
//   kelvane-update sign <secret-key-file> <archive>
//       prints the archive's length and its Base64 signature for the feed.
//   kelvane-update install <bundle> [--ca-file <pem>] [--settings <file>]
//       runs the updater of the installed bundle as the application does
//       (its feed and key from the bundle's Info.plist) and installs what the
//       feed offers. --ca-file trusts a private certificate authority (local
//       test servers). Exit status: 0 installed, 1 failed or refused, 2 up to
//       date, 3 this installation has no updater.

#include <sodium.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/QtScheduler.h"
#include "web/WebClient.h"
#include "updates/UpdateController.h"
#include "updates/UpdateUserDriver.h"
#include "updates/Updater.h"
#include "updates/VersionLabel.h"

namespace {

int usage()
{
    std::cerr << "usage: kelvane-update keygen <secret-key-file>\n"
                 "       kelvane-update sign <secret-key-file> <archive>\n"
                 "       kelvane-update install <bundle> [--ca-file <pem>] [--settings <file>]\n";
    return 64;
}

std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int keygen(const std::string& path)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QByteArray secret = QByteArray(reinterpret_cast<const char*>(secretKey), sizeof secretKey).toBase64() + '\n';
    sodium_memzero(secretKey, sizeof secretKey);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, secret.constData(), static_cast<size_t>(secret.size())) == secret.size() &&
                   ::fsync(fd) == 0;
    if (fd >= 0) {
        written = ::close(fd) == 0 && written;
        if (!written) {
            ::unlink(path.c_str());  // a part of a key is no key: a new try finds the name free
        }
    }
    if (!written) {
        std::cerr << "kelvane-update: cannot write a new secret key file at " << path << "\n";
        return 1;
    }
    std::cout << QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64().toStdString()
              << "\n";
    return 0;
}

int sign(const std::string& keyPath, const std::string& archivePath)
{
    const std::optional<std::string> keyText = readFile(keyPath);
    const std::optional<std::string> archive = readFile(archivePath);
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(keyText.value_or("")).trimmed());
    if (!archive || key.size() != crypto_sign_SECRETKEYBYTES) {
        std::cerr << "kelvane-update: cannot read the secret key or the archive\n";
        return 1;
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(archive->data()), archive->size(),
                         reinterpret_cast<const unsigned char*>(key.constData()));
    std::cout << archive->size() << " "
              << QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64().toStdString()
              << "\n";
    return 0;
}

// Answers like a user who installs what is offered, and ends the run.
class ConsoleDriver final : public UpdateUserDriver {
public:
    int status = 1;

    void showUpToDate(const QString& installedLabel) override
    {
        std::cerr << "up to date: " << installedLabel.toStdString() << "\n";
        finish(2);
    }
    void offerUpdate(const UpdateItem& item, const QString& installedLabel, std::function<void(bool)> reply) override
    {
        std::cerr << "offered: " << versionLabel(item.version, item.build).toStdString() << " over "
                  << installedLabel.toStdString() << "\n";
        reply(true);
    }
    void showInstalled(const UpdateItem& item) override
    {
        std::cerr << "installed: " << versionLabel(item.version, item.build).toStdString() << "\n";
        finish(0);
    }
    void showFailure(const QString& message) override
    {
        std::cerr << "failed: " << message.toStdString() << "\n";
        finish(1);
    }

private:
    void finish(int code)
    {
        status = code;
        QCoreApplication::exit(code);
    }
};

int install(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(2);
    if (arguments.isEmpty()) {
        return usage();
    }
    std::filesystem::path settings = UpdateController::defaultSettingsFile();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    for (qsizetype index = 1; index + 1 < arguments.size(); index += 2) {
        if (arguments[index] == QLatin1String("--ca-file")) {
            QFile file(arguments[index + 1]);
            if (!file.open(QIODevice::ReadOnly)) {
                return usage();
            }
            tls.setCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
        } else if (arguments[index] == QLatin1String("--settings")) {
            settings = arguments[index + 1].toStdString();
        } else {
            return usage();
        }
    }
    const platform::Bundle bundle(arguments.front().toStdString());
    platform::QtScheduler scheduler;
    platform::SystemClock clock;
    NetworkWebClient web(tls);
    ConsoleDriver driver;
    UpdateController::Services services{
        .scheduler = &scheduler,
        .clock = &clock,
        .web = &web,
        .userDriver = &driver,
        .settingsFile = settings,
        .installedLabel = currentVersionLabel(&bundle),
    };
    Updater updater(Updater::Info::fromBundle(&bundle), UpdateController::factory(&bundle, services, ::geteuid()));
    if (!updater.controller()) {
        std::cerr << "kelvane-update: this installation has no updater (no https feed and key, run as root, "
                     "or not an installation its user owns)\n";
        return 3;
    }
    updater.checkForUpdates();
    application.exec();
    return driver.status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0 || argc < 3) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "keygen" && argc == 3) {
        return keygen(argv[2]);
    }
    if (command == "sign" && argc == 4) {
        return sign(argv[2], argv[3]);
    }
    if (command == "install") {
        return install(argc, argv);
    }
    return usage();
}
