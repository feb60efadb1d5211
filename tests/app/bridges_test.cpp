// The small QML-facing pieces: camera image provider, Sequoia bridge, their meta-objects and their
// types in QML.
#include "bridges/project_bridge.hpp"
#include "bridges/sequoia_bridge.hpp"
#include "bridges/settings_bridge.hpp"
#include "shell/app_log.hpp"
#include "shell/camera_frame_image_provider.hpp"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>

#include "support/qt_test_environment.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// The constructor leaves the pixels uninitialised, so the fill is needed. RGB32 has no
// transparency, which means a pixel with zero alpha cannot have come from one of these frames.
QImage filled(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

// A frame, the size QML asks for, and the size the provider must give back. The aspect ratio is
// kept by taking the smaller of the two factors: 640x360 asked to fit 320x240 allows 0.5 across
// and 0.67 down, so 0.5 wins and the result is 320x180.
struct ScaleCase {
    QSize frame;
    QSize requested;
    QSize returned;
};

class CameraFrameRequests : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(CameraFrameRequests, FitInsideTheRequestedSize) {
    CameraFrameImageProvider provider;
    provider.setFrame(filled(GetParam().frame.width(), GetParam().frame.height()));
    QSize reported;
    const QImage image = provider.requestImage(QStringLiteral("7"), &reported, GetParam().requested);
    // The reported size is that of the frame as set, not of the scaled image: the 640x360 case
    // reports 640x360 while returning 320x180.
    EXPECT_EQ(reported, GetParam().frame);
    EXPECT_EQ(image.size(), GetParam().returned);
}

// Both 0x0 and -1x-1 mean that no size was requested, and the frame comes back unscaled. The
// second is also what a default QSize() holds.
INSTANTIATE_TEST_SUITE_P(Sizes, CameraFrameRequests,
                         ::testing::Values(ScaleCase{{640, 480}, {0, 0}, {640, 480}},
                                           ScaleCase{{640, 480}, {320, 240}, {320, 240}},
                                           ScaleCase{{640, 360}, {320, 240}, {320, 180}},
                                           ScaleCase{{640, 480}, {640, 480}, {640, 480}},
                                           ScaleCase{{640, 480}, {-1, -1}, {640, 480}}));

TEST(CameraFrameImageProvider, GivesATransparentPixelWithoutAFrame) {
    CameraFrameImageProvider provider;
    // A frame is set first so that clear() has something to drop; a provider that kept its old
    // image would return a red one here.
    provider.setFrame(filled(64, 48));
    provider.clear();
    QSize reported;
    const QImage image = provider.requestImage(QString(), &reported, QSize(320, 240));
    EXPECT_EQ(reported, QSize(1, 1));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // The size pointer may be null, and the provider must then skip the report and still return
    // the pixel.
    EXPECT_EQ(provider.requestImage(QString(), nullptr, QSize()).size(), QSize(1, 1));
}

TEST(SequoiaBridge, StartsWithTheFixedStateOfThisEdition) {
    SequoiaBridge bridge;
    EXPECT_FALSE(bridge.attached());
    EXPECT_FALSE(bridge.connected());
    EXPECT_EQ(bridge.phase(), QStringLiteral("idle"));
    EXPECT_EQ(bridge.statusText(), QStringLiteral("Not built into this edition."));
    EXPECT_TRUE(bridge.deviceText().isEmpty());
    EXPECT_TRUE(bridge.clockText().isEmpty());
    EXPECT_TRUE(bridge.lastError().isEmpty());
    EXPECT_TRUE(bridge.lastSessionFolder().isEmpty());
    EXPECT_FALSE(bridge.clockSynced());
    EXPECT_EQ(bridge.triggers(), 0);
    EXPECT_EQ(bridge.triggersRefused(), 0);
    EXPECT_EQ(bridge.stillsSaved(), 0);
    EXPECT_EQ(bridge.downloadProgress(), 0.0);
    EXPECT_FALSE(bridge.enabled());
    EXPECT_EQ(bridge.intervalSeconds(), 2.0);
}

// Each setter compares before it stores, so a binding that writes back the same value raises no
// signal. The running count shows which call emitted: 1 after the first enable, still 1 after the
// repeat, 2 after the disable.
TEST(SequoiaBridge, SettersEmitOnlyOnChange) {
    SequoiaBridge bridge;
    int changes = 0;
    QObject::connect(&bridge, &SequoiaBridge::changed, [&] { ++changes; });
    bridge.setEnabled(true);
    bridge.setEnabled(true);
    EXPECT_EQ(changes, 1);
    bridge.setEnabled(false);
    EXPECT_EQ(changes, 2);
    // The difference of 0.0000000005 counts as no change. The value is distinct from 2.0 as a
    // double, so the exact comparison below also shows that it was not stored.
    bridge.setIntervalSeconds(2.0000000005);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(bridge.intervalSeconds(), 2.0);
    bridge.setIntervalSeconds(0.5);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(bridge.intervalSeconds(), 0.5);
}

TEST(SequoiaBridge, ActionsDoNothingInThisEdition) {
    SequoiaBridge bridge;
    // Both signals feed one counter, connected before the first action, so a single zero at the
    // end covers all five calls.
    int signals_seen = 0;
    QObject::connect(&bridge, &SequoiaBridge::changed, [&] { ++signals_seen; });
    QObject::connect(&bridge, &SequoiaBridge::event, [&](const QString&) { ++signals_seen; });
    bridge.connectCamera();
    bridge.disconnectCamera();
    bridge.testCapture();
    bridge.onRecordingStarted(QStringLiteral("/tmp/a.mcap"));
    bridge.onRecordingStopped(QStringLiteral("/tmp/a.mcap"), true);
    EXPECT_EQ(signals_seen, 0);
    EXPECT_EQ(bridge.phase(), QStringLiteral("idle"));
}

// Meta-object surface: counts of own signals / slots / invokables and properties.
struct Surface {
    const QMetaObject* meta;
    const char* qualified_name;
    int signal_count;
    int slot_count;
    // Whatever is neither a signal nor a slot, which here means the invokable methods.
    int method_count;
    int property_count;
};

// Counts only what the class itself declares: starting at the offsets leaves out what it inherits,
// such as QObject's destroyed and deleteLater. An invokable with a default argument gets an extra
// meta-object entry for the shorter call, and that entry counts too.
void expect_surface(const Surface& surface) {
    const QMetaObject* meta = surface.meta;
    EXPECT_STREQ(meta->className(), surface.qualified_name);
    int signal_count = 0, slot_count = 0, method_count = 0;
    for (int index = meta->methodOffset(); index < meta->methodCount(); ++index) {
        switch (meta->method(index).methodType()) {
        case QMetaMethod::Signal:
            ++signal_count;
            break;
        case QMetaMethod::Slot:
            ++slot_count;
            break;
        default:
            ++method_count;
            break;
        }
    }
    EXPECT_EQ(signal_count, surface.signal_count) << surface.qualified_name;
    EXPECT_EQ(slot_count, surface.slot_count) << surface.qualified_name;
    EXPECT_EQ(method_count, surface.method_count) << surface.qualified_name;
    EXPECT_EQ(meta->propertyCount() - meta->propertyOffset(), surface.property_count)
        << surface.qualified_name;
}

// The numbers run signals, slots, invokables, properties. SequoiaBridge's two signals, for
// instance, are changed and event. Adding or removing a member that QML can see means changing its
// number here.
TEST(QmlSurface, MatchesTheDeclaredCounts) {
    expect_surface({&SequoiaBridge::staticMetaObject, "zavrin::desktop::SequoiaBridge", 2, 2, 3, 15});
    expect_surface({&AppLog::staticMetaObject, "zavrin::desktop::AppLog", 1, 0, 0, 2});
    expect_surface({&ProjectBridge::staticMetaObject, "zavrin::desktop::ProjectBridge", 5, 0, 11, 14});
    expect_surface({&SettingsBridge::staticMetaObject, "zavrin::desktop::SettingsBridge", 1, 0, 5, 7});
}

TEST(QmlSurface, SequoiaPropertiesAreWritableOnlyForTheTwoSettings) {
    const QMetaObject& meta = SequoiaBridge::staticMetaObject;
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        // Wrapping the name in QByteArray compares the text; two plain char pointers would compare
        // addresses.
        const bool writable =
            QByteArray(property.name()) == "enabled" || QByteArray(property.name()) == "intervalSeconds";
        EXPECT_EQ(property.isWritable(), writable) << property.name();
        EXPECT_FALSE(property.isConstant()) << property.name();
        // A property without a notify signal yields an invalid method with an empty name, so it
        // fails here as well.
        EXPECT_EQ(property.notifySignal().name(), QByteArray("changed")) << property.name();
    }
    // Should the property be renamed, indexOfProperty gives -1 and the lookup an invalid property,
    // whose isConstant() is false, so the test fails rather than crashes.
    const QMetaProperty path =
        AppLog::staticMetaObject.property(AppLog::staticMetaObject.indexOfProperty("logFilePath"));
    EXPECT_TRUE(path.isConstant());
    EXPECT_FALSE(path.isWritable());
}

// QML knows each QML-facing type, so bindings to it are checked, but cannot make one: the only
// instances are those main publishes.
class QmlBridgeTypes : public ::testing::TestWithParam<const char*> {};

TEST_P(QmlBridgeTypes, AreKnownToQmlButNotCreatable) {
    const QByteArray type = GetParam();
    QQmlEngine engine;
    QQmlComponent typed(&engine);
    // Declaring a property of the type needs the name to be registered but makes no instance. The
    // empty URL is enough because the document refers to no other file.
    typed.setData("import QtQml\nimport Zavrin.Bridges\nQtObject { property " + type + " bridge: null }\n",
                  QUrl());
    EXPECT_TRUE(typed.isReady()) << typed.errorString().toStdString();
    QQmlComponent made(&engine);
    made.setData("import Zavrin.Bridges\n" + type + " {}\n", QUrl());
    ASSERT_TRUE(made.isError()) << type.constData();
    // The wording matters: an unknown type would be an error too, and only this text shows that
    // the type is known and refused.
    EXPECT_TRUE(made.errorString().contains(QStringLiteral("made once at start-up")))
        << made.errorString().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Types, QmlBridgeTypes,
                         ::testing::Values("AppLog", "ProjectBridge", "SettingsBridge", "SequoiaBridge"));

// The cast matches the whole class name with its namespaces, so the short name finds nothing, just
// like an unrelated name or a null pointer.
TEST(QmlSurface, CastsOnlyByQualifiedName) {
    SequoiaBridge bridge;
    EXPECT_EQ(bridge.qt_metacast("zavrin::desktop::SequoiaBridge"), &bridge);
    EXPECT_EQ(bridge.qt_metacast("SequoiaBridge"), nullptr);
    EXPECT_EQ(bridge.qt_metacast("SceneProvider"), nullptr);
    EXPECT_EQ(bridge.qt_metacast(nullptr), nullptr);
}

}  // namespace
}  // namespace zavrin::desktop
