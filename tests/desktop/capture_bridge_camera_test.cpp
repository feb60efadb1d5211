// The capture bridge's colour-camera settings and status in this edition, which has no camera
// driver.

#include "bridges/capture_session_bridge.hpp"
#include "support/qt_test_environment.hpp"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zavrin::desktop {
namespace {

class CaptureBridgeCamera : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        QSettings().setValue(QStringLiteral("capture/directory"),
                             QString::fromStdString(test::fresh_folder("capture-bridge-camera").string()));
        bridge_ = std::make_unique<CaptureSessionBridge>();
    }
    CaptureSessionBridge& b() { return *bridge_; }
    std::unique_ptr<CaptureSessionBridge> bridge_;
};

struct CameraWrite {
    const char* name;
    std::function<void(CaptureSessionBridge&)> write;
    const char* key;       // the camera/ key to look at afterwards
    QVariant stored;       // its value then; invalid: absent
    int settings_signals;  // cameraSettingsChanged emitted by the write
};

class CaptureBridgeCameraWrite : public CaptureBridgeCamera,
                                 public ::testing::WithParamInterface<CameraWrite> {};

TEST_P(CaptureBridgeCameraWrite, GuardsStoresAndPersists) {
    const CameraWrite& c = GetParam();
    QSignalSpy settings(&b(), &CaptureSessionBridge::cameraSettingsChanged);
    c.write(b());
    EXPECT_EQ(settings.count(), c.settings_signals);
    EXPECT_EQ(QSettings().value(QStringLiteral("camera/") + QLatin1String(c.key)), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CaptureBridgeCameraWrite,
    ::testing::Values(
        CameraWrite{"ResolutionWithBlanksIgnored",
                    [](auto& b) { b.setCameraResolution(QStringLiteral("640 x 480")); }, "colourWidth",
                    QVariant(), 0},
        CameraWrite{"ResolutionOption", [](auto& b) { b.setCameraResolution(QStringLiteral("1280x720")); },
                    "colourHeight", 720u, 1},
        CameraWrite{"FrameRateZeroIgnored", [](auto& b) { b.setCameraFrameRateHz(0); }, "frameRateHz",
                    QVariant(), 0},
        CameraWrite{"WhiteBalanceZeroIgnored", [](auto& b) { b.setCameraWhiteBalanceK(0); }, "whiteBalanceK",
                    QVariant(), 0},
        CameraWrite{"ExposureZeroStored", [](auto& b) { b.setCameraExposureUs(0); }, "exposureUs", 0u, 1},
        CameraWrite{"PictureControlFromText",
                    [](auto& b) { b.setCameraPictureControl(QStringLiteral("hue"), QStringLiteral(" 12 ")); },
                    "picture/hue", 12, 1},
        CameraWrite{"PictureControlNotAnInteger",
                    [](auto& b) { b.setCameraPictureControl(QStringLiteral("hue"), QStringLiteral("12.5")); },
                    "picture/hue", QVariant(), 0},
        CameraWrite{"UnknownPictureControl",
                    [](auto& b) { b.setCameraPictureControl(QStringLiteral("Hue"), 3); }, "picture/Hue",
                    QVariant(), 0},
        CameraWrite{"ResetWithNothingToReset", [](auto& b) { b.resetCameraPictureControls(); },
                    "autoWhiteBalance", QVariant(), 0},
        CameraWrite{"ResetTurnsAutoWhiteBalanceOn",
                    [](auto& b) {
                        b.setCameraAutoWhiteBalance(false);
                        b.resetCameraPictureControls();
                    },
                    "autoWhiteBalance", true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureBridgeCamera, OutOfRangeOverridesAreStoredAndReportedByTheCheck) {
    b().setCameraPictureControl(QStringLiteral("brightness"), 500);
    EXPECT_EQ(b().cameraPictureControls().first().toMap().value(QStringLiteral("value")), QVariant(500));
    EXPECT_TRUE(
        b().cameraSettingsError().startsWith(QStringLiteral("Brightness must be between -64 and 64.")));
    b().setCameraPictureControl(QStringLiteral("brightness"), QVariant());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("camera/picture/brightness")));
    EXPECT_FALSE(b().cameraPictureControls().first().toMap().value(QStringLiteral("value")).isValid());
    EXPECT_EQ(b().cameraSettingsError(), QString());
}

TEST_F(CaptureBridgeCamera, WithoutADriverTheCameraNeverStarts) {
    EXPECT_EQ(b().cameraError(),
              QStringLiteral("Intel RealSense D455 support was not compiled into this build"));
    EXPECT_FALSE(b().cameraAttached());
    b().setCameraEnabled(true);
    EXPECT_EQ(b().cameraStatusText(),
              QStringLiteral(
                  "Intel RealSense D455 support was not compiled into this build. Reconnect it and press "
                  "Rescan."));
    EXPECT_EQ(b().cameraMappingSummary().left(41),
              QStringLiteral("Camera frames are recorded but not mapped"));
    b().setCameraEnabled(false);
    EXPECT_EQ(b().cameraError(), QString());
    EXPECT_EQ(b().cameraStatusText(), QStringLiteral("Camera off. The LiDAR path is unchanged."));
    const QStringList events = b().recentEvents();
    EXPECT_TRUE(events[0].endsWith(QStringLiteral("] Camera disabled")));
    EXPECT_TRUE(events[1].endsWith(QStringLiteral("] Camera enabled")));
    EXPECT_EQ(QSettings().value(QStringLiteral("camera/enabled")), false);
}

TEST_F(CaptureBridgeCamera, AStoredRecordThatFailsTheCheckIsReplacedKeepingTheSerial) {
    bridge_.reset();
    QSettings().setValue(QStringLiteral("camera/frameRateHz"), 7);
    QSettings().setValue(QStringLiteral("camera/serial"), QStringLiteral("123456"));
    QSettings().setValue(QStringLiteral("camera/gain"), 99);
    bridge_ = std::make_unique<CaptureSessionBridge>();
    EXPECT_EQ(b().cameraFrameRateHz(), 30);
    EXPECT_EQ(b().cameraExposureUs(), 8000);
    EXPECT_EQ(b().cameraGain(), 32);
    EXPECT_EQ(b().cameraSerial(), QStringLiteral("123456"));
}

}  // namespace
}  // namespace zavrin::desktop
