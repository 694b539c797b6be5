// The application model behind the windows' faces, on fakes and virtual
// time: each face's change signal follows the model's signal of the same
// name and no other, the values are the model's, and the live charts' sample
// source over the telemetry changes with each monitor tick.

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <map>
#include <memory>

#include "AppModelRig.h"
#include "dashboard/TelemetrySampleSource.h"
#include "shell/AppModelFaces.h"

using namespace std::chrono_literals;

namespace {

// The change signals a face declares itself, by name.
std::vector<QByteArray> changeSignals(const QObject& face, const QMetaObject& faceClass)
{
    std::vector<QByteArray> names;
    for (int index = faceClass.methodOffset(); index < faceClass.methodCount(); ++index) {
        const QMetaMethod method = faceClass.method(index);
        if (method.methodType() == QMetaMethod::Signal) {
            names.push_back(method.name());
        }
    }
    // A subclass with its own meta-object could declare signals that the loop over faceClass does
    // not see. The same pointer proves that there is none.
    EXPECT_EQ(face.metaObject(), &faceClass) << "an adapter adds no signal of its own";
    return names;
}

// Emits each of the model's change signals named like one of the face's and
// expects exactly that signal of the face, once.
void expectEachChangeFollowsTheModel(AppModel& model, QObject& face, const QMetaObject& faceClass)
{
    const std::vector<QByteArray> names = changeSignals(face, faceClass);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(names.empty());
    for (const QByteArray& emitted : names) {
        SCOPED_TRACE(emitted.toStdString());
        // New spies for each emitted signal, so the counts start at zero.
        std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
        for (const QByteArray& name : names) {
            const int index = faceClass.indexOfSignal(name + "()");
            // A signal with arguments is not found under its name and "()"; stopping here avoids a
            // spy on an invalid method.
            ASSERT_GE(index, 0);
            spies[name] = std::make_unique<QSignalSpy>(&face, faceClass.method(index));
        }
        // A signal can be invoked by name like any other method. The model's value stays as it
        // was, so the face has to pass the signal on without looking for a difference. The direct
        // connection runs it before the call returns, in time for the counts below.
        ASSERT_TRUE(QMetaObject::invokeMethod(&model, emitted.constData(), Qt::DirectConnection))
            << "the model has no signal of that name";
        for (const auto& [name, spy] : spies) {
            EXPECT_EQ(spy->count(), name == emitted ? 1 : 0) << name.toStdString();
        }
    }
}

TEST(AppModelFaces, EachChangeSignalOfEachFaceFollowsTheModelsSignalOfTheSameName)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    AppModelFaces faces(model);
    // Pairs a face with the class that declares its signals, not with the adapter's own type.
    const std::pair<QObject*, const QMetaObject*> table[] = {
        {&faces.report, &CurrentReport::staticMetaObject},
    };
    for (const auto& [face, faceClass] : table) {
        SCOPED_TRACE(faceClass->className());
        expectEachChangeFollowsTheModel(model, *face, *faceClass);
    }
}

TEST(AppModelFaces, TheFacesReadAndDriveTheModel)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    AppModelFaces faces(model);
    // Set before monitoring starts, so that the ticks have a loaded snapshot to read.
    rig.worker->setSnapshot(Snapshots::loaded());
    model.startMonitoring();
    rig.scheduler.advance(3s);
    ASSERT_FALSE(model.telemetry().samples().empty());

    // The same object and not an adapter, so there are no signals to pass on and it needs no row
    // in the table above.
    EXPECT_EQ(&faces.telemetry, &model.telemetry());
    EXPECT_EQ(faces.diagnostics.sensorSnapshot().source, QStringLiteral("daemon"));

    // From here on, values written through a face are read back from the model.
    faces.testCommands.setSelectedDurationPreset(DurationPreset::fiveMinutes);
    EXPECT_EQ(model.tests().selectedDurationPreset(), DurationPreset::fiveMinutes);
    faces.diagnostics.setSensorProbeMeasuring(true);
    EXPECT_TRUE(model.isSensorProbeMeasuring());
    faces.diagnostics.setSensorProbeMeasuring(false);
    // No virtual time passes between start and stop, so the test is seen while it is still
    // preparing.
    faces.testCommands.startTest();
    EXPECT_TRUE(faces.tests.isPreparing());
    faces.testCommands.stopTest();
    EXPECT_FALSE(model.tests().isPreparing());

    faces.report.setShowReport(true);
    EXPECT_TRUE(model.showReport());
    faces.accessCommands.requestSensorAccess();
    EXPECT_EQ(faces.access.sensorAccessState(), telemox::SensorAccessState::standby());
}

TEST(AppModelFaces, TheChartsSampleSourceChangesWithEachMonitorTick)
{
    AppModelRig rig;
    AppModel& model = rig.make();
    // Made and connected before monitoring starts, so the count takes in the first tick as well.
    TelemetrySampleSource source(model.telemetry());
    int changes = 0;
    QObject::connect(&source, &LiveSampleSource::changed, [&changes] { ++changes; });
    rig.worker->setSnapshot(Snapshots::loaded());
    model.startMonitoring();
    rig.scheduler.advance(3s);
    ASSERT_FALSE(model.telemetry().samples().empty());
    // A lower bound: each stored sample must have brought at least one change, and further ones
    // are allowed.
    EXPECT_GE(changes, int(model.telemetry().samples().size()));
    // Equal data pointers show that the source reads the telemetry's own samples and keeps no copy
    // that could fall behind.
    EXPECT_EQ(source.samples().data(), model.telemetry().samples().data());
    EXPECT_EQ(source.liveSystemDelta(), model.telemetry().liveSystemDelta());
    EXPECT_EQ(source.gpuCoreCount(), model.telemetry().profile().gpuCoreCount);
    EXPECT_EQ(source.gpuClusterCount(), model.telemetry().profile().gpuClusterCount);
}

}  // namespace
