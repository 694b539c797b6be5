// The faces' state as the model writes it and the windows read it: every
// setter stores its value and then emits its own change signal, once, only
// for a value that differs, and no other signal; every change signal has its
// row here; the live window keeps the newest samples.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "session/faces/CurrentReport.h"
#include "session/faces/LiveTelemetry.h"
#include "session/faces/SensorAccess.h"
#include "session/faces/TestControl.h"
#include "QStringPrinter.h"

namespace {

// One published value of a face: the signal that tells of its change, a
// write of a value other than the initial one, and whether the getter
// gives that value.
template <typename Face> struct Published {
    // The signal must take no arguments, because the spies look it up by its name followed by
    // "()".
    void (Face::*signal)();
    // Runs twice on the same face and must write the same value both times; otherwise the second
    // call would count as a change.
    std::function<void(Face&)> write;
    // Also runs inside the signal. It must be false for a new face, or it would prove nothing
    // about the write.
    std::function<bool(const Face&)> holds;
    // A write that is always a change (an appended sample).
    bool everyWriteChanges = false;
};

// The change signals the face declares itself, by name.
std::set<QByteArray> changeSignals(const QMetaObject& face)
{
    std::set<QByteArray> names;
    // Starting at methodOffset() skips inherited methods, so QObject's own signals, such as
    // destroyed, need no row.
    for (int index = face.methodOffset(); index < face.methodCount(); ++index) {
        // The meta-object lists slots and invokable methods beside the signals, hence the check of
        // the type.
        if (const QMetaMethod method = face.method(index); method.methodType() == QMetaMethod::Signal) {
            names.insert(method.name());
        }
    }
    return names;
}

// Works in two passes: first it compares the table with the signals the class declares, then it
// writes each row's value twice to a new face and counts what each signal did.
template <typename Face> void expectEachValuePublishesItsOwnChange(const std::vector<Published<Face>>& values)
{
    const QMetaObject& meta = Face::staticMetaObject;
    const std::set<QByteArray> names = changeSignals(meta);
    // Filled from the table and compared as a whole set, so a signal added to a face without a row
    // here fails the test, and so does a row whose signal the face only inherits.
    std::set<QByteArray> covered;
    for (const Published<Face>& value : values) {
        covered.insert(QMetaMethod::fromSignal(value.signal).name());
    }
    EXPECT_EQ(covered, names) << "every change signal of " << meta.className() << " has its row";

    for (const Published<Face>& value : values) {
        const QByteArray own = QMetaMethod::fromSignal(value.signal).name();
        SCOPED_TRACE(own.toStdString());
        // A new face for each row, so the write starts from the initial values and no earlier row
        // has touched it.
        Face face;
        // Spies on all of the face's signals, not just the row's own, so that a setter that also
        // emits a neighbour's signal is caught.
        std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
        for (const QByteArray& name : names) {
            spies[name] = std::make_unique<QSignalSpy>(&face, meta.method(meta.indexOfSignal(name + "()")));
        }
        bool heldWhenTold = false;
        // Sender and receiver live in the same thread, so this runs inside the emit, in the middle
        // of the setter. A setter that emits before it stores leaves the flag false, although the
        // getter is right afterwards.
        QObject::connect(&face, value.signal, &face, [&] { heldWhenTold = value.holds(face); });
        value.write(face);
        EXPECT_TRUE(value.holds(face)) << "the getter gives the new value";
        EXPECT_TRUE(heldWhenTold) << "the signal comes after the value is stored";
        for (const auto& [name, spy] : spies) {
            EXPECT_EQ(spy->count(), name == own ? 1 : 0) << name.toStdString();
        }
        value.write(face);
        // The spy's count goes on from the first write: 1 means that the second write was silent,
        // 2 that it was told again.
        EXPECT_EQ(spies.at(own)->count(), value.everyWriteChanges ? 2 : 1) << "the same value again";
    }
}

TEST(FaceState, EachLiveTelemetryValuePublishesItsOwnChangeOnlyWhenItChanges)
{
    // Appending has no old value to compare with, so the samples row is marked as changing with
    // each write. The doubles can be compared with == because 61.5 and 4.25 are exact in binary.
    expectEachValuePublishesItsOwnChange<LiveTelemetry>({
        {&LiveTelemetry::samplesChanged, [](LiveTelemetry& t) { t.appendSample(MetricSample{.elapsedSeconds = 3}); },
         [](const LiveTelemetry& t) { return t.latestSample() != nullptr && t.latestSample()->elapsedSeconds == 3; },
         true},
        {&LiveTelemetry::neUnitStatesChanged,
         [](LiveTelemetry& t) {
             t.setNEUnitStates({true, false});
         },
         [](const LiveTelemetry& t) {
             return t.neUnitStates() == QList<bool>({true, false});
         }},
        {&LiveTelemetry::neInferencesPerSecondChanged, [](LiveTelemetry& t) { t.setNEInferencesPerSecond(61.5); },
         [](const LiveTelemetry& t) { return t.neInferencesPerSecond() == 61.5; }},
        {&LiveTelemetry::liveSystemDeltaChanged, [](LiveTelemetry& t) { t.setLiveSystemDelta(4.25); },
         [](const LiveTelemetry& t) { return t.liveSystemDelta() == 4.25; }},
        {&LiveTelemetry::sensorIssuesChanged,
         [](LiveTelemetry& t) { t.setSensorIssues({QStringLiteral("GPU Temperature")}); },
         [](const LiveTelemetry& t) { return t.sensorIssues() == QStringList({QStringLiteral("GPU Temperature")}); }},
    });
}

TEST(FaceState, EachTestControlValuePublishesItsOwnChangeOnlyWhenItChanges)
{
    const QString text = QStringLiteral("Waiting for full load…");
    // Each value must differ from the face's initial one. If a default ever became the value in
    // its row, the setter would stay silent and the row would fail, although the setter is right.
    // The three text rows can share one string because each has a face of its own.
    expectEachValuePublishesItsOwnChange<TestControl>({
        {&TestControl::selectedDurationPresetChanged,
         [](TestControl& t) { t.setSelectedDurationPreset(DurationPreset::oneHour); },
         [](const TestControl& t) { return t.selectedDurationPreset() == DurationPreset::oneHour; }},
        {&TestControl::isPreparingChanged, [](TestControl& t) { t.setPreparing(true); },
         [](const TestControl& t) { return t.isPreparing(); }},
        {&TestControl::preparingMessageChanged, [&](TestControl& t) { t.setPreparingMessage(text); },
         [&](const TestControl& t) { return t.preparingMessage() == text; }},
        {&TestControl::preparingNoteChanged, [&](TestControl& t) { t.setPreparingNote(text); },
         [&](const TestControl& t) { return t.preparingNote() == text; }},
        {&TestControl::isRunningChanged, [](TestControl& t) { t.setRunning(true); },
         [](const TestControl& t) { return t.isRunning(); }},
        {&TestControl::elapsedTestSecondsChanged, [](TestControl& t) { t.setElapsedTestSeconds(61); },
         [](const TestControl& t) { return t.elapsedTestSeconds() == 61; }},
        {&TestControl::remainingTestSecondsChanged, [](TestControl& t) { t.setRemainingTestSeconds(239); },
         [](const TestControl& t) { return t.remainingTestSeconds() == 239; }},
        {&TestControl::statusMessageChanged, [&](TestControl& t) { t.setStatusMessage(text); },
         [&](const TestControl& t) { return t.statusMessage() == text; }},
        {&TestControl::versionCheckDoneChanged, [](TestControl& t) { t.setVersionCheckDone(true); },
         [](const TestControl& t) { return t.versionCheckDone(); }},
    });
}

TEST(FaceState, EachSensorAccessValuePublishesItsOwnChangeOnlyWhenItChanges)
{
    using telemox::SensorAccessState;
    // The state is built anew for the comparison, so the check rests on its equality, which
    // includes the text passed to unavailable().
    expectEachValuePublishesItsOwnChange<SensorAccess>({
        {&SensorAccess::sensorAccessStateChanged,
         [](SensorAccess& a) { a.setSensorAccessState(SensorAccessState::unavailable("a")); },
         [](const SensorAccess& a) { return a.sensorAccessState() == SensorAccessState::unavailable("a"); }},
        {&SensorAccess::isAutoConnectingDaemonChanged, [](SensorAccess& a) { a.setAutoConnectingDaemon(true); },
         [](const SensorAccess& a) { return a.isAutoConnectingDaemon(); }},
    });
}

TEST(FaceState, EachCurrentReportValuePublishesItsOwnChange)
{
    // The report row is marked as changing with each write: setting an equal report emits again.
    // The flag for showing it emits just on a real change.
    expectEachValuePublishesItsOwnChange<CurrentReport>({
        {&CurrentReport::reportDataChanged, [](CurrentReport& r) { r.setReportData(ReportData{.completed = true}); },
         [](const CurrentReport& r) { return r.reportData() && r.reportData()->completed; }, true},
        {&CurrentReport::showReportChanged, [](CurrentReport& r) { r.setShowReport(true); },
         [](const CurrentReport& r) { return r.showReport(); }},
    });
}

TEST(FaceState, TheLiveWindowKeepsTheNewest600Samples)
{
    LiveTelemetry telemetry(SystemProfile{.model = QStringLiteral("Mac14,6")});
    // Before the first sample there is none to point at, so callers must check for null.
    EXPECT_EQ(telemetry.latestSample(), nullptr);
    EXPECT_EQ(telemetry.profile().model, QStringLiteral("Mac14,6"));
    // One more than the window holds: the 601st sample pushes out the first, so the front is
    // second 2 and the newest is second 601.
    for (int second = 1; second <= 601; ++second) {
        telemetry.appendSample(MetricSample{.elapsedSeconds = double(second)});
    }
    ASSERT_EQ(telemetry.samples().size(), LiveTelemetry::windowLimit);
    EXPECT_EQ(LiveTelemetry::windowLimit, 600u);
    EXPECT_EQ(telemetry.samples().front().elapsedSeconds, 2);
    // Compares addresses: the latest sample is the one inside the window, not a copy.
    EXPECT_EQ(telemetry.latestSample(), &telemetry.samples().back());
    EXPECT_EQ(telemetry.latestSample()->elapsedSeconds, 601);
}

}  // namespace
