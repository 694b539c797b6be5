// The sensor profiles of the SMC reader: which keys hold the efficiency-core,
// performance-core, GPU and package temperatures of each chip, and how a
// reader picks its keys when it is made.

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "common/BundleResource.h"
#include "Platform/Bundle.h"
#include "sampling/SMCReader.h"
#include "common/StrictJson.h"
#include "common/SysctlText.h"

namespace {

// A single missing list, or a false result from optionalBool(), rejects the whole member. The flag
// itself may stay unset; decodeProfiles() then turns it into false.
std::optional<SMCReader::JSONProfile> decodeJSONProfile(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    auto eCoreKeys = strictjson::requiredStringArray(object, QStringLiteral("eCoreKeys"));
    auto pCoreKeys = strictjson::requiredStringArray(object, QStringLiteral("pCoreKeys"));
    auto gpuKeys = strictjson::requiredStringArray(object, QStringLiteral("gpuKeys"));
    auto packageKeys = strictjson::requiredStringArray(object, QStringLiteral("packageKeys"));
    std::optional<bool> gpuTemperatureOptional;
    if (!eCoreKeys || !pCoreKeys || !gpuKeys || !packageKeys ||
        !strictjson::optionalBool(object, QStringLiteral("gpuTemperatureOptional"), gpuTemperatureOptional)) {
        return std::nullopt;
    }
    return SMCReader::JSONProfile{
        .eCoreKeys = std::move(*eCoreKeys),
        .pCoreKeys = std::move(*pCoreKeys),
        .gpuKeys = std::move(*gpuKeys),
        .packageKeys = std::move(*packageKeys),
        .gpuTemperatureOptional = gpuTemperatureOptional,
    };
}

}  // namespace

std::optional<std::vector<SMCReader::SensorProfile>> SMCReader::decodeProfiles(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    std::vector<SensorProfile> profiles;
    profiles.reserve(static_cast<std::size_t>(object.size()));
    // Each member's name is the chip name and its value the profile. One bad member discards the
    // whole resource, so a partial list is never returned.
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        auto decoded = decodeJSONProfile(member.value());
        if (!decoded) {
            return std::nullopt;
        }
        profiles.push_back(SensorProfile{
            .chipName = member.key(),
            .eCoreKeys = std::move(decoded->eCoreKeys),
            .pCoreKeys = std::move(decoded->pCoreKeys),
            .gpuKeys = std::move(decoded->gpuKeys),
            .packageKeys = std::move(decoded->packageKeys),
            .gpuTemperatureOptional = decoded->gpuTemperatureOptional.value_or(false),
        });
    }
    // The order has an effect beyond looks: bestProbeProfile() keeps the first of equally scored
    // profiles, so ties go to the chip name that sorts first.
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const SensorProfile& a, const SensorProfile& b) { return a.chipName < b.chipName; });
    return profiles;
}

std::vector<SMCReader::SensorProfile> SMCReader::loadProfiles(const platform::Bundle& bundle, const LogSink& log)
{
    std::optional<std::vector<SensorProfile>> profiles;
    if (const auto bytes = readBundleResource(bundle, "sensor_profiles", "json")) {
        profiles = decodeProfiles(*bytes);
    }
    // A resource that could not be read and one that could not be decoded both leave the optional
    // unset and share this path.
    if (!profiles) {
        log(QStringLiteral("SMCReader: failed to load sensor_profiles.json"));
        return {};
    }
    return std::move(*profiles);
}

const std::vector<SMCReader::SensorProfile>& SMCReader::profiles(const platform::Bundle& bundle, const LogSink& log)
{
    // One list per bundle, never changed once loaded. The lock is the
    // one-time guard: a second thread waits for the first load.
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<const std::vector<SensorProfile>>> loaded;
    // Held during the load as well, so the log sink must not call back into profiles(): the mutex
    // is not recursive.
    const std::lock_guard lock(mutex);
    auto& slot = loaded[bundle.bundlePath()];
    // A null slot means not loaded yet. A failed load stores an empty list, which is not null, and
    // so is not tried again. The list lives on the heap and is not replaced, so returned
    // references stay valid.
    if (!slot) {
        slot = std::make_unique<const std::vector<SensorProfile>>(loadProfiles(bundle, log));
    }
    return *slot;
}

QString SMCReader::chipName(platform::Sysctl& sysctl)
{
    // "Apple M2 Pro" becomes "M2 Pro", the form matchProfile() compares with the profile names.
    return sysctlText(sysctl, "machdep.cpu.brand_string").value_or(QString()).remove(QStringLiteral("Apple "));
}

void SMCReader::matchProfile(const std::vector<SensorProfile>& profiles, platform::Sysctl& sysctl, const LogSink& log)
{
    const QString chip = chipName(sysctl);
    const QString prefix = QStringLiteral("SMCReader: chip '") + chip + QStringLiteral("' → ");

    const auto exact = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const SensorProfile& profile) { return profile.chipName == chip; });
    // The name alone decides here: an exact profile is applied even if few or none of its keys can
    // be read.
    if (exact != profiles.end()) {
        applyProfile(*exact, true);
        profileMatched_ = true;
        gpuTemperatureOptional_ = exact->gpuTemperatureOptional;
        matchDescription_ = QStringLiteral("exact:") + chip;
        log(prefix + QStringLiteral("profile matched (exact)"));
        return;
    }

    // A borrowed profile supplies keys only; profileMatched_ and gpuTemperatureOptional_ keep
    // their false defaults.
    if (const auto probed = bestProbeProfile(profiles)) {
        applyProfile(*probed, false);
        matchDescription_ = QStringLiteral("probe:") + probed->chipName;
        log(prefix + QStringLiteral("profile matched by probe (") + probed->chipName + QLatin1Char(')'));
        return;
    }

    // Without a profile the three group lists stay empty, so readTemperatures() has no means to
    // derive from and the package temperature depends on these keys alone. matchDescription_ keeps
    // its initial "none".
    choosePackageKeys({QStringLiteral("TCMz"), QStringLiteral("TCMb"), QStringLiteral("Tpx9")});
    log(prefix + QStringLiteral("no profile matched"));
}

std::optional<SMCReader::SensorProfile> SMCReader::bestProbeProfile(const std::vector<SensorProfile>& profiles) const
{
    const SensorProfile* best = nullptr;
    qsizetype bestScore = 0;
    for (const SensorProfile& profile : profiles) {
        // A set, so that a key listed in several groups scores once. Package keys do not count
        // towards the score.
        QSet<QString> keys;
        for (const QStringList* group : {&profile.eCoreKeys, &profile.pCoreKeys, &profile.gpuKeys}) {
            for (const QString& key : *group) {
                keys.insert(key);
            }
        }
        const auto score = std::count_if(keys.begin(), keys.end(), [&](const QString& key) { return isReadable(key); });
        // The score is the number of readable keys, not their share: 5 of 20 beats 4 of 4. A
        // profile with no readable key cannot win.
        if (score > 0 && (best == nullptr || score > bestScore)) {
            best = &profile;
            bestScore = score;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return *best;
}

void SMCReader::applyProfile(const SensorProfile& profile, bool exact)
{
    // Efficiency cores: several readable keys that all agree within 0.1 °C
    // are taken for one idle value copied across the cluster and left out.
    QStringList readableE;
    // Each value is compared with the first readable one, not with its neighbour: 35.0, 35.05 and
    // 36.2 differ, while 35.0, 35.08 and 34.93 count as agreeing although they span 0.15.
    std::optional<double> firstE;
    bool eDiffer = false;
    for (const QString& key : profile.eCoreKeys) {
        const auto value = readKey(key);
        if (!value) {
            continue;
        }
        readableE.append(key);
        if (!firstE) {
            firstE = value;
        } else if (std::fabs(*value - *firstE) > 0.1) {
            eDiffer = true;
        }
    }
    // A lone readable key has nothing to be compared with and is kept. Otherwise, without a
    // difference, eCoreKeys_ stays empty and the reader has no efficiency-core mean.
    if (readableE.size() == 1 || eDiffer) {
        eCoreKeys_ = readableE;
    }

    // Performance cores: the whole list; a probe needs one readable key.
    if (exact || std::any_of(profile.pCoreKeys.begin(), profile.pCoreKeys.end(),
                             [&](const QString& key) { return isReadable(key); })) {
        // Keys unreadable at this moment are kept too; readValidTemperatures() skips them on each
        // reading, so a core that answers later joins the mean.
        pCoreKeys_ = profile.pCoreKeys;
    }

    // Unlike the performance cores, GPU keys are filtered once: one that is unreadable now is not
    // tried again by this reader.
    for (const QString& key : profile.gpuKeys) {
        if (isReadable(key)) {
            gpuKeys_.append(key);
        }
    }

    choosePackageKeys(profile.packageKeys);
}

void SMCReader::choosePackageKeys(const QStringList& candidates)
{
    // This appends without clearing, so it must run once per reader; each path through
    // matchProfile() reaches it exactly once.
    for (const QString& key : candidates) {
        if (isReadable(key)) {
            packageKeys_.append(key);
        }
    }
    // With no readable candidate packageKey_ stays unset, and readTemperatures() derives the
    // package value from the groups.
    if (!packageKeys_.isEmpty()) {
        packageKey_ = packageKeys_.front();
    }
}
