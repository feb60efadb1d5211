#pragma once

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zavrin::desktop::test {

// The GUI application of a test program that draws with the X server's OpenGL (Xvfb and Mesa
// under CTest): home, settings, data and viewer cache in a folder of its own, and no display or
// budget override from the caller's environment. With `one_frame_per_request` the scene graph
// renders on the test's thread, so the test decides when the view synchronises.
class GlTestEnvironment : public ::testing::Environment {
public:
    GlTestEnvironment(std::string program, const char* application_name, bool one_frame_per_request)
        : program_(std::move(program)),
          application_name_(application_name),
          one_frame_per_request_(one_frame_per_request) {}

    void SetUp() override {
        ASSERT_TRUE(sandbox_.isValid());
        const QString home = sandbox_.path();
        ::setenv("HOME", qPrintable(home), 1);
        ::setenv("XDG_CONFIG_HOME", qPrintable(home + "/config"), 1);
        ::setenv("XDG_DATA_HOME", qPrintable(home + "/data"), 1);
        ::setenv("ZAVRIN_VIEWER_CACHE_DIR", qPrintable(home + "/cache"), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (one_frame_per_request_) ::setenv("QSG_RENDER_LOOP", "basic", 1);
        for (const char* name : {"ZAVRIN_DISPLAY_OVERRIDE", "ZAVRIN_AUTO_CAMERA",
                                 "ZAVRIN_VIEWER_RAM_BUDGET_MB", "ZAVRIN_VIEWER_GPU_POINTS"}) {
            ::unsetenv(name);
        }
        QCoreApplication::setOrganizationName(application_name_);
        QCoreApplication::setApplicationName(application_name_);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
        argv_[0] = program_.data();
        application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { application_.reset(); }

    // The sandbox, for files a test writes and leaves for a person to look at.
    QString folder() const { return sandbox_.path(); }

private:
    std::string program_;
    QString application_name_;
    bool one_frame_per_request_;
    QTemporaryDir sandbox_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QGuiApplication> application_;
};

}  // namespace zavrin::desktop::test
