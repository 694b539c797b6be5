// A local HTTPS server for trying updates by hand (scripts/update-demo) and
// for the updater's benchmark: it serves the files of one folder, each sent a
// piece at a time, on 127.0.0.1 with a throw-away certificate,
// writes that certificate to a file for the client to trust, prints
// "PORT <n>" and runs until it is ended.
//
//   UpdateFeedServer <folder> <certificate-out.pem>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>

#include "LocalHttpsServer.h"

namespace {

int serve(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: UpdateFeedServer <folder> <certificate-out.pem>\n");
        return 64;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QFile certificate(QString::fromLocal8Bit(argv[2]));
    if (!certificate.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        certificate.write(LocalHttpsServer::certificatePem()) < 0) {
        return 1;
    }
    certificate.close();

    // Only plain file names of the folder: no sub-folders, nothing above it.
    LocalHttpsServer server([&folder](const LocalHttpsServer::Request& request) -> LocalHttpsServer::Response {
        const QString name = QString::fromUtf8(request.target).section(u'?', 0, 0).mid(1);
        if (request.method != "GET" || name.isEmpty() || name.contains(u'/') || name.startsWith(u'.')) {
            return {.status = 404};
        }
        if (!QFileInfo(folder.filePath(name)).isFile()) {
            return {.status = 404};
        }
        return {.file = folder.filePath(name)};
    });
    if (!server.isListening()) {
        return 1;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    return application.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return serve(argc, argv);
    } catch (const std::exception& error) {  // e.g. no certificate could be made
        std::fprintf(stderr, "UpdateFeedServer: %s\n", error.what());
        return 1;
    }
}
