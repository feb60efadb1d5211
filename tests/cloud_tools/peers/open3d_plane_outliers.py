"""Independent reference for the plane fit and outlier tools, using Open3D.

Usage: open3d_plane_outliers.py points.bin threshold iterations neighbours std_ratio out.txt
points.bin holds little-endian float64 x, y, z triples. Writes to out.txt:
  plane a b c d            (unit normal with c >= 0, a x + b y + c z + d = 0)
  inliers i0 i1 ...
  outliers j0 j1 ...
"""
import sys

import numpy as np
import open3d as o3d


def main():
    path, threshold, iterations, neighbours, std_ratio, out = sys.argv[1:7]
    xyz = np.fromfile(path, dtype="<f8").reshape(-1, 3)
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(xyz))
    o3d.utility.random.seed(7)
    model, inliers = cloud.segment_plane(distance_threshold=float(threshold), ransac_n=3,
                                         num_iterations=int(iterations))
    model = np.asarray(model, dtype=float)
    model /= np.linalg.norm(model[:3])
    if model[2] < 0:
        model = -model
    _, kept = cloud.remove_statistical_outlier(nb_neighbors=int(neighbours), std_ratio=float(std_ratio))
    kept = set(kept)
    outliers = [i for i in range(len(xyz)) if i not in kept]
    with open(out, "w") as f:
        f.write("plane " + " ".join(repr(float(v)) for v in model) + "\n")
        f.write("inliers " + " ".join(str(i) for i in sorted(inliers)) + "\n")
        f.write("outliers " + " ".join(str(i) for i in outliers) + "\n")


if __name__ == "__main__":
    main()
