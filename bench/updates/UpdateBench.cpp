// What a hostile status document, feed or archive costs the application:
//
//   BM_RequiredUpdateScreen   a 1 MiB status answer with 200,000 note lines,
//                             decoded, decided and shown as the required-update
//                             screen, painted once (goal: under 1 s, under
//                             100 MB for the whole process)
//   BM_EntryLimitRefusal      an archive of 100,001 empty entries, refused by
//                             the entry limit of 100,000 (goal: at once, in
//                             constant memory, nothing written)
//   BM_ArchiveUpdate/<MiB>/<signed>
//                             the real updater (kelvane-update install) against
//                             a local HTTPS server (UpdateFeedServer): it
//                             downloads an uncompressed archive of that size,
//                             verifies it and installs it (signed) or refuses
//                             it (forged); the updater's peak resident memory
//                             (goal: under 64 MB whatever the size, up to the
//                             1 GiB cap)
//
// Peak memory is the kernel's count of resident pages (VmHWM, ru_maxrss).
// Run as root, the updater runs as the user "nobody", as it never updates as
// root.

#include <benchmark/benchmark.h>

#include "BenchMoment.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/ArgumentVector.h"
#include "OffscreenApplication.h"
#include "RecordingWorkspace.h"
#include "TemporaryDirectory.h"
#include "updates/RequiredUpdateView.h"
#include "updates/StatusDocument.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateGate.h"
#include "updates/Updater.h"

namespace fs = std::filesystem;

namespace {

// A field of /proc/self/status, in MB.
double statusMegabytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix)) {
            return std::stod(line.substr(prefix.size())) / 1024.0;
        }
    }
    return -1;
}

// Starts a new peak: the kernel's high-water mark drops to what is resident now.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// --------------------------------------------------------------- the screen

// About 1 MiB: one release whose notes are 200,000 short bullet items.
QByteArray hugeStatusDocument()
{
    const QString notes = QStringLiteral("* x\n").repeated(200'000);
    const QJsonObject latest{{"version", "1.3"}, {"build", 31}, {"critical", true}, {"notes", "* x"}};
    QJsonObject release = latest;
    release["notes"] = notes;
    return QJsonDocument(QJsonObject{{"latest", latest}, {"minimumBuild", 30}, {"releases", QJsonArray{release}}})
        .toJson(QJsonDocument::Compact);
}

void BM_RequiredUpdateScreen(benchmark::State& state)
{
    offscreenApplication();
    const QByteArray answer = hugeStatusDocument();
    Updater updater(Updater::Info{}, {});
    RecordingWorkspace workspace;
    QCoreApplication::processEvents();
    const double before = statusMegabytes("VmRSS");
    resetPeakMemory();
    for ([[maybe_unused]] auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const std::optional<StatusDocument> document = StatusDocument::decode(answer);
        const std::optional<UpdateGate::Required> required =
            document ? UpdateGate::decide(27, *document) : std::nullopt;
        if (!required) {
            state.SkipWithError("the document did not require an update");
            return;
        }
        RequiredUpdateView view(*required, QStringLiteral("1.2 (27)"), updater, workspace, [] {});
        view.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view.grab());
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["answer_MiB"] = static_cast<double>(answer.size()) / (1 << 20);
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = statusMegabytes("VmHWM");
}
BENCHMARK(BM_RequiredUpdateScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ------------------------------------------------------------ the archives

struct ArchiveWriter {
    explicit ArchiveWriter(const fs::path& file, bool gzip)
    {
        writer = archive_write_new();
        archive_write_set_format_pax_restricted(writer);
        if (gzip) {
            archive_write_add_filter_gzip(writer);
        }
        archive_write_open_filename(writer, file.c_str());
    }
    ~ArchiveWriter()
    {
        archive_write_close(writer);
        archive_write_free(writer);
    }

    void folder(const std::string& name) { header(name, AE_IFDIR, 0, 0755); }
    void file(const std::string& name, const std::string& contents, int mode = 0644)
    {
        header(name, AE_IFREG, static_cast<la_int64_t>(contents.size()), mode);
        archive_write_data(writer, contents.data(), contents.size());
    }
    // A file of `size` bytes that do not compress, written a piece at a time.
    void noise(const std::string& name, std::int64_t size)
    {
        header(name, AE_IFREG, size, 0644);
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        std::uint64_t x = 0x9e3779b97f4a7c15ULL;
        for (std::int64_t left = size; left > 0;) {
            for (std::uint64_t& word : block) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                word = x;
            }
            const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20));
            archive_write_data(writer, block.data(), count);
            left -= static_cast<std::int64_t>(count);
        }
    }

    void header(const std::string& name, mode_t type, la_int64_t size, int mode)
    {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, type);
        archive_entry_set_perm(entry, static_cast<mode_t>(mode));
        archive_entry_set_size(entry, size);
        archive_write_header(writer, entry);
        archive_entry_free(entry);
    }

    archive* writer = nullptr;
};

std::string infoPlist(const std::string& build, const std::string& feed = {}, const std::string& key = {})
{
    std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                        "<key>CFBundleShortVersionString</key><string>1." +
                        build + "</string><key>CFBundleVersion</key><string>" + build + "</string>";
    if (!feed.empty()) {
        plist += "<key>UpdateFeedURL</key><string>" + feed + "</string><key>UpdatePublicEDKey</key><string>" + key +
                 "</string>";
    }
    return plist + "</dict></plist>";
}

void BM_EntryLimitRefusal(benchmark::State& state)
{
    TemporaryDirectory folder;
    const fs::path file = folder.path() / "many.tar.gz";
    {
        ArchiveWriter archive(file, true);
        archive.folder("Kelvane.app/");
        for (int index = 1; index <= 100'000; ++index) {
            archive.file("Kelvane.app/f" + std::to_string(index), {});
        }
    }
    std::ifstream in(file, std::ios::binary);
    const QByteArray bytes = QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
    const double before = statusMegabytes("VmRSS");
    resetPeakMemory();
    for ([[maybe_unused]] auto _ : state) {
        const fs::path destination = folder.path() / "out";
        fs::create_directories(destination);
        const std::optional<QString> refusal = extractUpdateArchive(bytes, destination);
        if (!refusal || !refusal->contains(QLatin1String("too many entries"))) {
            state.SkipWithError("the archive was not refused by its entry limit");
            return;
        }
        state.PauseTiming();
        state.counters["entries_written"] = static_cast<double>(
            std::distance(fs::recursive_directory_iterator(destination), fs::recursive_directory_iterator()));
        fs::remove_all(destination);
        state.ResumeTiming();
    }
    state.counters["archive_KiB"] = static_cast<double>(bytes.size()) / 1024;
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = statusMegabytes("VmHWM");
}
BENCHMARK(BM_EntryLimitRefusal)->Unit(benchmark::kMillisecond)->Iterations(1);

// A child process; its standard output goes to a file.
struct Child {
    pid_t pid = -1;
};

Child spawn(const std::vector<std::string>& arguments, const fs::path& output)
{
    const base::ArgumentVector argv(arguments);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::execv(argv.program(), argv.data());
        ::_exit(127);
    }
    return Child{pid};
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QByteArray base64(const unsigned char* bytes, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toBase64();
}

void BM_ArchiveUpdate(benchmark::State& state)
{
    const std::int64_t megabytes = state.range(0);
    const bool isSigned = state.range(1) != 0;
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium");
        return;
    }
    TemporaryDirectory folder;
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path www = folder.path() / "www";
    const fs::path root = folder.path() / "install";
    fs::create_directories(www);
    fs::create_directories(root / "versions" / "1" / "Kelvane.app" / "Contents");

    // The archive: the new build's bundle with a payload that does not compress.
    const fs::path archivePath = www / "Kelvane-2.tar";
    {
        ArchiveWriter archive(archivePath, false);
        archive.folder("Kelvane.app/");
        archive.folder("Kelvane.app/Contents/");
        archive.file("Kelvane.app/Contents/Info.plist", infoPlist("2"));
        archive.folder("Kelvane.app/Contents/Resources/");
        archive.noise("Kelvane.app/Contents/Resources/payload", megabytes << 20);
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    unsigned char signature[crypto_sign_BYTES] = {};
    const auto length = static_cast<std::int64_t>(fs::file_size(archivePath));
    if (isSigned) {
        const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC);
        void* bytes = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, fd, 0);
        crypto_sign_detached(signature, nullptr, static_cast<const unsigned char*>(bytes),
                             static_cast<unsigned long long>(length), secretKey);
        ::munmap(bytes, static_cast<std::size_t>(length));
        ::close(fd);
    } else {
        // Another key's signature: a forged archive.
        unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES];
        unsigned char otherSecret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(otherPublic, otherSecret);
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>("x"), 1, otherSecret);
    }

    // The server, and the installation whose feed it serves.
    const fs::path serverLog = folder.path() / "server.log";
    const Child server =
        spawn({KELVANE_BENCH_UPDATE_FEED_SERVER, www.string(), (folder.path() / "ca.pem").string()}, serverLog);
    std::string port;
    for (int attempt = 0; attempt < 100 && port.empty(); ++attempt) {
        ::usleep(100'000);
        const std::string log = readFile(serverLog);
        if (const auto at = log.find("PORT "); at != std::string::npos) {
            port = log.substr(at + 5, log.find('\n', at) - at - 5);
        }
    }
    if (port.empty()) {
        ::kill(server.pid, SIGTERM);
        ::waitpid(server.pid, nullptr, 0);
        state.SkipWithError("the HTTPS server did not start");
        return;
    }
    const std::string base = "https://127.0.0.1:" + port;
    std::ofstream(root / "versions" / "1" / "Kelvane.app" / "Contents" / "Info.plist")
        << infoPlist("1", base + "/feed.json", base64(publicKey, sizeof publicKey).toStdString());
    fs::create_symlink("versions/1", root / "current");
    const QJsonObject item{{"version", "1.2"},
                           {"build", 2},
                           {"url", QString::fromStdString(base + "/Kelvane-2.tar")},
                           {"length", static_cast<double>(length)},
                           {"edSignature", QString::fromLatin1(base64(signature, sizeof signature))}};
    std::ofstream(www / "feed.json") << QJsonDocument(QJsonObject{{"items", QJsonArray{item}}}).toJson().toStdString();

    // The updater never runs as root: as root, it runs as "nobody", from a
    // copy that user can reach.
    std::vector<std::string> command;
    fs::path tool = KELVANE_BENCH_UPDATE_TOOL;
    if (::geteuid() == 0) {
        fs::copy_file(tool, folder.path() / "kelvane-update");
        tool = folder.path() / "kelvane-update";
        fs::permissions(tool, fs::perms(0755));
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ::lchown(entry.path().c_str(), 65534, 65534);
        }
        ::lchown(root.c_str(), 65534, 65534);
        ::lchown(folder.path().c_str(), 65534, 65534);
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.insert(command.end(),
                   {tool.string(), "install", (root / "current" / "Kelvane.app").string(), "--ca-file",
                    (folder.path() / "ca.pem").string(), "--settings", (folder.path() / "updates.ini").string()});

    for ([[maybe_unused]] auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const Child updater = spawn(command, folder.path() / "updater.log");
        int status = 0;
        rusage usage{};
        ::wait4(updater.pid, &status, 0, &usage);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        const int expected = isSigned ? 0 : 1;  // installed, refused
        if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
            state.SkipWithError(("the updater ended otherwise: " + readFile(folder.path() / "updater.log")).c_str());
            break;
        }
        state.counters["updater_peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    }
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
    state.counters["archive_MiB"] = static_cast<double>(length) / (1 << 20);
    state.SetLabel(isSigned ? "signed, installed" : "forged, refused");
}
BENCHMARK(BM_ArchiveUpdate)
    ->ArgsProduct({{bench::length(64), bench::length(600)}, {0, 1}})
    ->ArgNames({"MiB", "signed"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
