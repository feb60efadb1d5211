#pragma once

// A live scene without a sensor: the synthetic rig's packets, paced in real time, decoded and
// drawn at the rig's known pose into a point store that a PointCloudGpuView shows. It stands in
// where the capture screen's view will show the capture bridge's map; picks hit the synthetic
// room exactly.

#include "scene/scene_provider.hpp"

#include "livox_avia/synthetic_source.hpp"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>

namespace zavrin::desktop {

class SyntheticScenePreview : public QObject, public SceneProvider {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SyntheticScenePreview(QObject* parent = nullptr);

    ScenePointStore& scene_points() override { return store_; }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override;

    // Moves the synthetic clock on to the given elapsed time and draws what the rig saw meanwhile.
    void advanceTo(std::uint64_t elapsed_ns);

private:
    livox_avia::SyntheticSource source_;
    ScenePointStore store_;
    QTimer pump_;
    QElapsedTimer clock_;
    std::uint64_t synthetic_ns_ = 0;
};

}  // namespace zavrin::desktop
