#pragma once

// Reading what the GPU view drew: the view clears to its background colour, so a pixel more than
// a few levels away from it on any channel was drawn.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace zavrin::desktop::test {

inline const QColor kViewBackground = QColor::fromRgbF(0.0627f, 0.0706f, 0.0863f);

// The largest difference between the two colours on one channel.
inline int colour_distance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

inline bool is_background(QRgb pixel) {
    return colour_distance(pixel, kViewBackground.rgb()) <= 6;
}

inline int drawn_pixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) count += is_background(image.pixel(x, y)) ? 0 : 1;
    }
    return count;
}

}  // namespace zavrin::desktop::test
