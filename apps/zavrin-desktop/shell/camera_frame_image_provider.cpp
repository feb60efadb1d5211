/*
 * Holds one image that setFrame and clear replace and requestImage copies out for QML. All three
 * take the same mutex, so a frame can be set on one thread while another asks for it.
 */
#include "shell/camera_frame_image_provider.hpp"

#include <QMutexLocker>

namespace zavrin::desktop {

CameraFrameImageProvider::CameraFrameImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

void CameraFrameImageProvider::setFrame(QImage frame) {
    QMutexLocker lock(&mutex_);
    frame_ = std::move(frame);
}

void CameraFrameImageProvider::clear() {
    QMutexLocker lock(&mutex_);
    frame_ = QImage();
}

QImage CameraFrameImageProvider::requestImage(const QString& /*id*/, QSize* size,
                                              const QSize& requested_size) {
    QImage image;
    {
        // Only the shallow copy is locked, so a slow request never delays the pump.
        QMutexLocker lock(&mutex_);
        image = frame_;
    }
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    }
    if (size != nullptr) {
        *size = image.size();
    }
    // Keeps the aspect ratio: a 1920 x 1080 frame asked for at 640 x 640 comes back as 640 x 360.
    if (requested_size.isValid() && !requested_size.isEmpty() && requested_size != image.size()) {
        return image.scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace zavrin::desktop
