#!/usr/bin/env python3
"""Edge counts of one PGM image by OpenCV itself, for the edge extractor's tests.

Arguments: image path, blur sigma (0 or below: no blur), Canny low, Canny high, minimum
component length. Prints: raw edge pixels, components, kept components, kept pixels."""
import math
import sys

import cv2
import numpy as np


def main():
    path, sigma, low, high, min_length = sys.argv[1:6]
    sigma, low, high, min_length = float(sigma), float(low), float(high), int(min_length)
    image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if sigma > 0:
        side = 2 * math.ceil(3 * sigma) + 1
        image = cv2.GaussianBlur(image, (side, side), sigma)
    edges = cv2.Canny(image, low, high, apertureSize=3, L2gradient=False)
    count, labels = cv2.connectedComponents(edges, connectivity=8, ltype=cv2.CV_32S)
    sizes = np.bincount(labels.ravel(), minlength=count)
    kept = [label for label in range(1, count) if sizes[label] >= min_length]
    kept_pixels = int(sum(sizes[label] for label in kept))
    print(int(np.count_nonzero(edges)), count - 1, len(kept), kept_pixels)


if __name__ == "__main__":
    main()
