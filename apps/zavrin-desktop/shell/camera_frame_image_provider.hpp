#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

namespace zavrin::desktop {

// The latest camera frame of one bridge for QML ("image://camera/..." for replayed frames,
// "image://livecamera/..." for live ones). The id of a request is ignored: it only changes
// with each new frame so that the view reloads. The engine owns the provider.
class CameraFrameImageProvider : public QQuickImageProvider {
public:
    CameraFrameImageProvider();

    void setFrame(QImage frame);
    void clear();

    // The current frame (a transparent 1 x 1 image when there is none), scaled to fit inside a
    // valid, non-empty requested size that differs from its own; `size` gets the unscaled size.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

private:
    QMutex mutex_;
    QImage frame_;
};

}  // namespace zavrin::desktop
