// The test identifier of TestHistoryStore.

#include <QCryptographicHash>
#include <QStringList>

#include <chrono>

#include "common/NumberFormat.h"
#include "history/TestHistoryStore.h"
#include "history/WholeNumber.h"

namespace {

QString versionPart(const std::function<std::optional<QString>(const char*)>& infoString, const char* key)
{
    // A key the bundle lacks counts as "0", so a bundle with neither key gives the version part
    // "0.0".
    return infoString(key).value_or(QStringLiteral("0"));
}

}  // namespace

QString TestHistoryStore::makeTestID(const SystemProfile& profile) const
{
    const std::chrono::duration<double> sinceEpoch = services_.now().time_since_epoch();
    // Whole milliseconds, cut rather than rounded: 1700000000.1239 s becomes 1700000000123.
    const std::int64_t milliseconds = WholeNumber::truncatedOrZero(sinceEpoch.count() * 1000);
    // Order and number formats are part of the hashed text, so changing either changes the
    // identifier for the same machine and moment. An absent GPU core count or disk size enters as
    // 0, which keeps the text at nine fields.
    const QStringList fields{
        profile.model,
        profile.chip,
        NumberFormat::fixed(profile.totalMemoryGB, 1),
        NumberFormat::integer(profile.cpuCoreCount),
        NumberFormat::integer(profile.gpuCoreCount.value_or(0)),
        NumberFormat::integer(services_.rootFileSystemSize().value_or(0)),
        profile.operatingSystem,
        versionPart(services_.bundleInfoString, "CFBundleShortVersionString") + QLatin1Char('.') +
            versionPart(services_.bundleInfoString, "CFBundleVersion"),
        NumberFormat::integer(milliseconds),
    };
    const QByteArray digest =
        QCryptographicHash::hash(fields.join(QLatin1Char('|')).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}
