#include "bridges/readiness_model.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "capture/capture_sources.hpp"
#include "support/qt_test_environment.hpp"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

namespace zavrin::desktop {
namespace {

class ReadinessModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        folder_ = test::fresh_folder("readiness");
        useCaptureDirectory(folder_);
    }

    static void useCaptureDirectory(const std::filesystem::path& folder) {
        QSettings().setValue(QStringLiteral("capture/directory"), QString::fromStdString(folder.string()));
    }

    // The program's sources and recorders on a volume whose free space is what `free_bytes_`
    // holds: the disk's own figure moves whenever another program writes to it, and the recorder's
    // gate shows it to the tenth of a gigabyte.
    std::unique_ptr<CaptureSessionBridge> makeBridge() {
        recording::McapSinkHooks hooks;
        hooks.free_space = [free =
                                free_bytes_](const std::filesystem::path&) -> std::optional<std::uint64_t> {
            return free->load();
        };
        return std::make_unique<CaptureSessionBridge>(
            nullptr, std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{}, hooks));
    }

    static QVariantMap gate(const ReadinessModel& model, int index) {
        return model.gates().value(index).toMap();
    }

    static QString check(const QVariantMap& gate, const QString& key) {
        for (const QVariant& entry : gate.value(QStringLiteral("checks")).toList()) {
            if (entry.toMap().value(QStringLiteral("k")).toString() == key)
                return entry.toMap().value(QStringLiteral("v")).toString();
        }
        ADD_FAILURE() << "no check " << key.toStdString();
        return {};
    }

    std::filesystem::path folder_;
    // Asked on the recorder's writer thread too.
    std::shared_ptr<std::atomic<std::uint64_t>> free_bytes_ =
        std::make_shared<std::atomic<std::uint64_t>>(500'000'000'000ull);
};

TEST_F(ReadinessModelTest, SyntheticSourceLeavesTheLidarGatesUnselected) {
    const std::unique_ptr<CaptureSessionBridge> made = makeBridge();
    CaptureSessionBridge& bridge = *made;
    SequoiaBridge sequoia;
    ReadinessModel model;
    model.setCaptureSession(&bridge);
    model.setSequoia(&sequoia);
    ASSERT_EQ(model.gates().size(), 3);
    EXPECT_EQ(gate(model, 0).value(QStringLiteral("status")).toString(), QStringLiteral("NOT SELECTED"));
    EXPECT_FALSE(model.lidarPass());
    EXPECT_EQ(gate(model, 1).value(QStringLiteral("status")).toString(), QStringLiteral("NOT SELECTED"));
    EXPECT_EQ(check(gate(model, 2), QStringLiteral("Project")), QStringLiteral("none"));
    EXPECT_EQ(check(gate(model, 2), QStringLiteral("Free space")), bridge.captureStorageText());
    ASSERT_EQ(model.inspectorRows().size(), 1);
    EXPECT_EQ(model.inspectorRows()[0].toMap().value(QStringLiteral("v")).toString(),
              QStringLiteral("no live source selected"));
    model.setHasGnss(true);
    model.setHasRealSense(true);
    model.setHasSequoia(true);
    ASSERT_EQ(model.gates().size(), 6);
    EXPECT_EQ(gate(model, 3).value(QStringLiteral("status")).toString(), QStringLiteral("OFF"));
    EXPECT_EQ(gate(model, 4).value(QStringLiteral("status")).toString(), QStringLiteral("NOT ATTACHED"));
    EXPECT_EQ(check(gate(model, 5), QStringLiteral("Interval")), QStringLiteral("2.0 s"));
}

// The sink is made open whatever the folder; the gate must not pass a folder that will refuse the
// session file at the first write, and the recorder's own read-out says the same.
TEST_F(ReadinessModelTest, RecorderGateRefusesACaptureFolderThatCannotHoldTheSession) {
    const std::filesystem::path blocker = folder_ / "a-file";
    std::ofstream(blocker) << "not a folder";
    useCaptureDirectory(blocker / "project");
    const std::unique_ptr<CaptureSessionBridge> made = makeBridge();
    CaptureSessionBridge& bridge = *made;
    ReadinessModel model;
    model.setCaptureSession(&bridge);
    EXPECT_FALSE(bridge.captureFolderWritable());
    EXPECT_FALSE(model.recorderPass());
    EXPECT_FALSE(bridge.recorderReady());
    const QVariantMap recorder = gate(model, 2);
    EXPECT_EQ(recorder.value(QStringLiteral("status")).toString(), QStringLiteral("NOT READY"));
    EXPECT_EQ(check(recorder, QStringLiteral("Ready")), QStringLiteral("no"));
    EXPECT_FALSE(recorder.value(QStringLiteral("action")).toString().isEmpty());

    // The same bridge pointed at a folder that takes files: the gate passes when the disk has room.
    bridge.setCaptureDirectory(QString::fromStdString(folder_.string()));
    EXPECT_TRUE(bridge.captureFolderWritable());
    const auto free = bridge.captureFreeBytes();
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(model.recorderPass(), *free >= CaptureSessionBridge::kCaptureStorageMinimumBytes);
    EXPECT_EQ(bridge.recorderReady(), model.recorderPass());
}

// A capture's pump notifies many times a second; the cards are rebuilt only when a gate changed.
TEST_F(ReadinessModelTest, AnnouncesOnlyWhatChanged) {
    const std::unique_ptr<CaptureSessionBridge> made = makeBridge();
    CaptureSessionBridge& bridge = *made;
    ReadinessModel model;
    model.setCaptureSession(&bridge);
    QSignalSpy gates(&model, &ReadinessModel::gatesChanged);
    QSignalSpy rows(&model, &ReadinessModel::inspectorChanged);
    const int before = model.evaluations();
    for (int i = 0; i < 50; ++i) emit bridge.sourceStatusChanged();
    EXPECT_EQ(model.evaluations(), before + 50);
    EXPECT_EQ(gates.count(), 0);
    EXPECT_EQ(rows.count(), 0);
    bridge.setDeviceDataPort(57010);
    EXPECT_GE(gates.count(), 1);
    EXPECT_EQ(check(gate(model, 0), QStringLiteral("Data port")), QStringLiteral("57010"));
    // The inspector shows no settings while the live source is not selected.
    EXPECT_EQ(rows.count(), 0);
    // Room taken on the disk is a change of the recorder's gate, announced on the next notice.
    const QString room = check(gate(model, 2), QStringLiteral("Free space"));
    const qsizetype told = gates.count();
    free_bytes_->store(200'000'000'000ull);
    emit bridge.sourceStatusChanged();
    EXPECT_EQ(gates.count(), told + 1);
    EXPECT_NE(check(gate(model, 2), QStringLiteral("Free space")), room);
    EXPECT_EQ(check(gate(model, 2), QStringLiteral("Free space")), bridge.captureStorageText());
}

}  // namespace
}  // namespace zavrin::desktop
