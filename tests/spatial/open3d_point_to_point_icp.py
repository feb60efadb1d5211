"""Independent point-to-point ICP with Open3D, for the registration tests.

Usage: open3d_point_to_point_icp.py TARGET_PLY SOURCE_PLY OUTPUT_TXT DIST [DIST ...]
Runs one Open3D point-to-point ICP per correspondence distance, each starting from the previous
result, and writes the final target-from-source 4 x 4 matrix as 16 numbers, row by row.
Exits with 77 when Open3D (or numpy) is not installed for this interpreter.
"""
import sys

try:
    import numpy as np
    import open3d as o3d
except ImportError:
    sys.exit(77)


def main():
    target_path, source_path, output_path = sys.argv[1:4]
    distances = [float(d) for d in sys.argv[4:]]
    target = o3d.io.read_point_cloud(target_path)
    source = o3d.io.read_point_cloud(source_path)
    if len(target.points) == 0 or len(source.points) == 0:
        sys.exit("empty point cloud")
    estimation = o3d.pipelines.registration.TransformationEstimationPointToPoint()
    criteria = o3d.pipelines.registration.ICPConvergenceCriteria(
        relative_fitness=1e-9, relative_rmse=1e-9, max_iteration=100)
    transform = np.identity(4)
    for distance in distances:
        result = o3d.pipelines.registration.registration_icp(
            source, target, distance, transform, estimation, criteria)
        transform = result.transformation
    with open(output_path, "w", encoding="utf-8") as out:
        out.write(" ".join(repr(float(v)) for v in np.asarray(transform).reshape(-1)) + "\n")


if __name__ == "__main__":
    main()
