#pragma once
// The one place that names the collision library. Everything else in the
// dual-arm layer speaks of these aliases, so the library's headers and types
// stay behind this file.
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/broadphase/default_broadphase_callbacks.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/math/bv/OBBRSS.h>
#include <fcl/narrowphase/collision_object.h>

namespace orvane::qelm::coll {

using Mesh = fcl::BVHModel<fcl::OBBRSSd>;  // a link's triangles in link coordinates
using Geometry = fcl::CollisionGeometryd;
using Object = fcl::CollisionObjectd;
using Manager = fcl::BroadPhaseCollisionManagerd;  // common broad-phase interface
using TreeManager = fcl::DynamicAABBTreeCollisionManagerd;
using Transform = fcl::Transform3d;  // an Eigen isometry
using Vertex = fcl::Vector3d;
using Triangle = fcl::Triangle;

// Queries use fresh callback data each time: the callbacks stop early once
// `done` is set and keep their minimum across calls.
using DistanceData = fcl::DefaultDistanceData<double>;
using CollisionData = fcl::DefaultCollisionData<double>;
inline bool DistanceCallback(Object* a, Object* b, void* data, double& dist) {
  return fcl::DefaultDistanceFunction<double>(a, b, data, dist);
}
inline bool CollisionCallback(Object* a, Object* b, void* data) {
  return fcl::DefaultCollisionFunction<double>(a, b, data);
}

// The distance query of two tree managers, started from `bound` as the best
// distance so far instead of the largest double: the broad phase skips every
// pair of objects whose boxes are `bound` or farther apart, and the mesh
// traversal (which prunes against the result's minimum) every pair of bounding
// volumes. Only a pair nearer than `bound` is recorded, and then it is the
// exact closest pair, as the unbounded query would find it.
inline void BoundedDistance(const Manager& left, const Manager& right, double bound,
                            DistanceData& data) {
  const auto& l = static_cast<const TreeManager&>(left);
  const auto& r = static_cast<const TreeManager&>(right);
  if (l.size() == 0 || r.size() == 0) return;  // the trees have no root
  data.result.min_distance = bound;
  double min_dist = bound;
  fcl::detail::dynamic_AABB_tree::distanceRecurse<double>(
      l.getTree().getRoot(), r.getTree().getRoot(), &data, DistanceCallback, min_dist);
}

}  // namespace orvane::qelm::coll
