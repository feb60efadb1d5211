"""Reads a PLY or PCD file with Open3D and prints count, bounds and the first colours as JSON."""
import json
import sys

import numpy as np
import open3d as o3d

cloud = o3d.io.read_point_cloud(sys.argv[1])
points = np.asarray(cloud.points)
colours = np.asarray(cloud.colors)
print(json.dumps({
    "count": int(points.shape[0]),
    "min": points.min(axis=0).tolist() if len(points) else [],
    "max": points.max(axis=0).tolist() if len(points) else [],
    "colours": (np.rint(colours * 255).astype(int).tolist() if len(colours) else []),
}))
