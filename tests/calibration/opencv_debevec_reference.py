"""Recovers a camera response with OpenCV's Debevec calibration, as an independent reference for
our bracket solve.

Input: argv[1] a text file of lines "<image path> <exposure seconds>" (8-bit grey PGM images);
argv[2] the output file: 256 lines, the recovered linear response of each grey level.
"""
import sys

import cv2
import numpy as np


def main(source, target):
    images = []
    times = []
    for line in open(source):
        words = line.split()
        if not words:
            continue
        grey = cv2.imread(words[0], cv2.IMREAD_GRAYSCALE)
        images.append(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
        times.append(float(words[1]))
    calibrate = cv2.createCalibrateDebevec(samples=200, random=False)
    response = calibrate.process(images, np.array(times, dtype=np.float32))
    with open(target, "w") as f:
        for value in response[:, 0, 0]:
            f.write("%.9g\n" % value)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
