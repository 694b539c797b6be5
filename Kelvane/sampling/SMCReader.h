#pragma once

// SMCReader: temperature and power sensors of the System Management
// Controller, read through the user client of the "AppleSMC" service.
//
// A reader is made whole or not at all: connection open, key count known and
// the chip's sensor profile applied (see the profile section below). Its key
// selection never changes afterwards.
//
// Threads: the reader holds no lock. Every call builds its own records. The
// group reading (readTemperatures) writes only the four group caches and the
// temperature listing (allTemperatures) only the listing cache, so one thread
// may run the group reading while another runs the listings. The registry
// behind the reader must accept calls from several threads, and must outlive
// the reader.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/LogSink.h"
#include "Platform/IoRegistry.h"
#include "sampling/SMCCallRecord.h"
#include "model/TemperatureReading.h"

namespace platform {
class Bundle;
class Sysctl;
}  // namespace platform

class SMCReader {
public:
    // One member of the profile resource, as decoded.
    struct JSONProfile {
        QStringList eCoreKeys;
        QStringList pCoreKeys;
        QStringList gpuKeys;
        QStringList packageKeys;
        std::optional<bool> gpuTemperatureOptional;
    };

    // One profile in use.
    struct SensorProfile {
        QString chipName;
        QStringList eCoreKeys;
        QStringList pCoreKeys;
        QStringList gpuKeys;
        QStringList packageKeys;  // most preferred first
        bool gpuTemperatureOptional = false;
    };

    struct KeyInfo {
        std::uint32_t dataSize = 0;
        std::uint32_t dataType = 0;
    };

    // One entry of a key listing.
    struct KeyValue {
        QString key;
        double value = 0;
    };

    // The clock of the listing cache; a steady clock, never the wall clock.
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // Opens the first "AppleSMC" service of the registry, reads the key count
    // and matches the chip (named by the brand string of `sysctl`) against
    // the sensor profiles of `bundle` (see profiles()). Logs the outcome of
    // the match to `log`. Nothing when there is no SMC, the connection cannot be
    // opened or the controller holds no keys; nothing stays open then.
    // Without `now` the listing cache uses std::chrono::steady_clock.
    static std::shared_ptr<SMCReader> make(platform::IoRegistry& registry, platform::Sysctl& sysctl,
                                           const platform::Bundle& bundle, const LogSink& log, SteadyNow now = {});

    ~SMCReader();
    SMCReader(const SMCReader&) = delete;
    SMCReader& operator=(const SMCReader&) = delete;

    // Four-character codes: the first four bytes of the UTF-8 form, the first
    // byte most significant; 0 for fewer than four bytes.
    static constexpr std::uint32_t fourCharCode(std::string_view text)
    {
        if (text.size() < 4) {
            return 0;
        }
        return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
               (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
    }
    static constexpr std::uint32_t fourCharCode(const char* text) { return fourCharCode(std::string_view(text)); }
    static std::uint32_t fourCharCode(const QString& text);
    // The code's four bytes, most significant first, as ASCII; "????" when
    // any byte is 128 or more.
    static QString fourCharString(std::uint32_t code);

    // The data size and type of a key; nothing when the call fails or the
    // size is 0.
    std::optional<KeyInfo> readKeyInfo(const QString& key) const;
    // The decoded value of a key ("flt ", "sp78", "ioft", or a plausible
    // 4-byte float of another type); nothing when it has none.
    std::optional<double> readKey(const QString& key) const;
    // The name of the key at an index from 0 to keyCount() - 1.
    std::optional<QString> keyName(std::uint32_t index) const;
    // The number of keys ("#KEY"); 0 on failure.
    std::uint32_t readKeyCount() const;

    // The plausible temperatures of the keys, in key order: 15 to 130 °C and
    // not within 0.0005 of 40 °C (a value idle sensors report).
    QList<double> readValidTemperatures(const QStringList& keys) const;
    // The mean of each group and the package temperature. A group without a
    // plausible value keeps its previous mean. The package temperature is
    // the first package key (packageKeys(), in the profile's order) whose
    // value is not the 40 °C of a sleeping sensor; absent when the keys hold
    // only that, derived from the groups when none gives a value.
    TemperatureReading readTemperatures();
    // Every "T" key reading 15 to 130 °C, in key-index order. A listing made
    // less than 5 s earlier is returned unchanged.
    QList<KeyValue> allTemperatures();
    // Every "P" key of type "flt " with a finite value, in key-index order.
    QList<KeyValue> allPowerKeys() const;

    // The outcome of the profile match.
    bool profileMatched() const { return profileMatched_; }
    // "exact:<chip>", "probe:<borrowed profile>" or "none".
    const QString& matchDescription() const { return matchDescription_; }
    bool gpuTemperatureOptional() const { return gpuTemperatureOptional_; }

    // The key selection made by the match, for diagnostics.
    std::uint32_t keyCount() const { return keyCount_; }
    const QStringList& eCoreKeys() const { return eCoreKeys_; }
    const QStringList& pCoreKeys() const { return pCoreKeys_; }
    const QStringList& gpuKeys() const { return gpuKeys_; }
    // The first of packageKeys().
    const std::optional<QString>& packageKey() const { return packageKey_; }
    // The package keys readable when the reader was made, most preferred first.
    const QStringList& packageKeys() const { return packageKeys_; }

    // --- Sensor profiles -------------------------------------------------

    // The profiles of the bundle's "sensor_profiles.json", sorted by chip
    // name. Loaded once per bundle for the life of the process, under a lock
    // that makes the first use safe from any thread; a failed load is not
    // retried. The application passes its main bundle, so it loads once.
    static const std::vector<SensorProfile>& profiles(const platform::Bundle& bundle, const LogSink& log);
    // Reads and decodes the bundle's profiles, sorted by chip name; an empty
    // list (and the log line "SMCReader: failed to load sensor_profiles.json")
    // when the resource is missing, unreadable or malformed.
    static std::vector<SensorProfile> loadProfiles(const platform::Bundle& bundle, const LogSink& log);
    // Decodes the resource's bytes; nothing when any profile is malformed.
    static std::optional<std::vector<SensorProfile>> decodeProfiles(const QByteArray& bytes);
    // The brand string with every "Apple " removed; "" when it cannot be read.
    static QString chipName(platform::Sysctl& sysctl);

private:
    SMCReader(platform::IoRegistry& registry, SteadyNow now);

    std::optional<SMCCallRecord> call(const SMCCallRecord& input) const;
    std::optional<double> readKey(std::uint32_t code, const KeyInfo& info) const;
    bool isReadable(const QString& key) const { return readKey(key).has_value(); }
    // Visits the name of every key, in index order, that begins with `initial`.
    void forEachKeyBeginning(QChar initial, const std::function<void(const QString&)>& visit) const;

    void matchProfile(const std::vector<SensorProfile>& profiles, platform::Sysctl& sysctl, const LogSink& log);
    std::optional<SensorProfile> bestProbeProfile(const std::vector<SensorProfile>& profiles) const;
    void applyProfile(const SensorProfile& profile, bool exact);
    // Keeps the readable candidates, in order, as the package keys.
    void choosePackageKeys(const QStringList& candidates);

    platform::IoRegistry& registry_;
    SteadyNow now_;

    platform::IoConnect connection_ = 0;
    std::uint32_t keyCount_ = 0;
    QStringList eCoreKeys_;
    QStringList pCoreKeys_;
    QStringList gpuKeys_;
    std::optional<QString> packageKey_;
    QStringList packageKeys_;
    bool profileMatched_ = false;
    QString matchDescription_ = QStringLiteral("none");
    bool gpuTemperatureOptional_ = false;

    // Written only by readTemperatures().
    std::optional<double> cachedE_;
    std::optional<double> cachedP_;
    std::optional<double> cachedG_;
    std::optional<double> cachedPkg_;

    // Written only by allTemperatures(); no time means the distant past.
    QList<KeyValue> allTempsCache_;
    std::optional<std::chrono::steady_clock::time_point> allTempsCacheTime_;
};
