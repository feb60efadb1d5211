"""Projects camera-frame points and lifts pixels back to normalised rays with OpenCV, as an
independent reference for the camera model.

Input (argv[1]), whitespace-separated lines:
  camera fx fy cx cy k1 k2 p1 p2 k3
  point X Y Z
  pixel u v
Output (argv[2]): one line per point, "project u v", and per pixel, "unproject x y", in input
order after the camera line they follow; a new camera line starts a new model.
"""
import sys

import cv2
import numpy as np


def main(source, target):
    out = []
    camera = None
    distortion = None
    for line in open(source):
        words = line.split()
        if not words:
            continue
        values = [float(w) for w in words[1:]]
        if words[0] == "camera":
            fx, fy, cx, cy = values[:4]
            camera = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64)
            distortion = np.array(values[4:9], dtype=np.float64)
        elif words[0] == "point":
            pixels, _ = cv2.projectPoints(np.array([values], dtype=np.float64), np.zeros(3), np.zeros(3),
                                          camera, distortion)
            out.append("project %.17g %.17g" % tuple(pixels.reshape(2)))
        elif words[0] == "pixel":
            # Many iterations and a tight epsilon: OpenCV's default five steps stop short under
            # strong distortion.
            criteria = (cv2.TERM_CRITERIA_COUNT | cv2.TERM_CRITERIA_EPS, 100, 1e-15)
            ray = cv2.undistortPointsIter(np.array([[values]], dtype=np.float64), camera, distortion,
                                          None, None, criteria)
            out.append("unproject %.17g %.17g" % tuple(ray.reshape(2)))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
