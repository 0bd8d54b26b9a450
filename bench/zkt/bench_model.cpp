// The arm model's per-cycle queries beside the bare KDL solver calls on the
// same chain and state. The model comes from a simulated controller in this
// process; each pair runs in one binary so machine drift hits both alike.
// "allocs" counts heap allocations per call on the benchmark's own thread
// (bench/support/allocation_counter.h).

#include <benchmark/benchmark.h>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bench/support/allocation_counter.h"
#include "sim/sim_arm.h"
#include "tests/support/test_serial.h"
#include "zkt/model.h"
#include "zkt/model_impl.h"
#include "zkt/robot.h"

namespace {

using orvane::zkt::Model;

// Builds one simulated arm, a robot on it and a model with gravity along -z, then takes a KDL
// chain from the model's own tree, so both sides share segments, joint count and state. Arm()
// keeps this in a function-local static: the first benchmark to run pays for construction and the
// rest reuse it. Each benchmark passes its body to Measure, which reports heap allocations per
// call beside the time. Model queries read the state stored by Update, while KDL calls take q
// directly.
struct Setup {
  Setup() {
    orvane::sim::ArmOptions options;
    options.states_rate_hz = 0;  // nothing published beside the measurement
    options.stream_rate_hz = 0;
    arm = std::make_unique<orvane::sim::Arm>(orvane::test::NextTestSerial(), options);
    robot = std::make_unique<orvane::zkt::Robot>(arm->serial(), std::vector<std::string>{"127.0.0.1"}, false, true);
    model = std::make_unique<Model>(*robot, Eigen::Vector3d(0, 0, -9.81));
    names = model->link_names();
    // The chain runs from the model's first link to "flange", so the KDL solvers work on the
    // segments the model itself uses.
    Model::Impl::Of(*model).multibody_->tree().getChain(names.front(), "flange", chain);
    fk = std::make_unique<KDL::ChainFkSolverPos_recursive>(chain);
    dyn = std::make_unique<KDL::ChainDynParam>(chain, KDL::Vector(0, 0, -9.81));
    jac = std::make_unique<KDL::ChainJntToJacSolver>(chain);
    q = KDL::JntArray(chain.getNrOfJoints());
    for (unsigned i = 0; i < q.rows(); ++i) {
      // Joint i gets 0.3*i - 0.8 rad and velocity 0.1*i; with 7 joints the positions run -0.8,
      // -0.5, ... up to 1.0.
      q(i) = 0.3 * i - 0.8;
      positions.push_back(q(i));
      velocities.push_back(0.1 * i);
    }
    // The M, g, C and J benchmarks read this stored state and never call Update.
    // BM_Model_UpdateAndEveryT passes the same vectors, so every model query sees the q that KDL
    // gets.
    model->Update(positions, velocities);
  }

  std::unique_ptr<orvane::sim::Arm> arm;
  std::unique_ptr<orvane::zkt::Robot> robot;
  std::unique_ptr<Model> model;
  std::vector<std::string> names;
  std::vector<double> positions, velocities;
  KDL::Chain chain;
  std::unique_ptr<KDL::ChainFkSolverPos_recursive> fk;
  std::unique_ptr<KDL::ChainDynParam> dyn;
  std::unique_ptr<KDL::ChainJntToJacSolver> jac;
  KDL::JntArray q;
};

Setup& Arm() {
  // Built on the first call and shared by all later ones.
  static Setup setup;
  return setup;
}

// Runs `body` once to warm up, then measures it with the allocation count.
template <class Body>
void Measure(benchmark::State& state, Body body) {
  // The untimed first call keeps one-off allocations out of the count.
  body();
  // ThreadAllocations counts only this thread, so the difference divided by iterations is the
  // allocations per call.
  const std::uint64_t before = orvane::bench::ThreadAllocations();
  for (auto _ : state) body();
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(orvane::bench::ThreadAllocations() - before) /
      static_cast<double>(state.iterations()));
}

void BM_Model_UpdateAndEveryT(benchmark::State& state) {
  Setup& s = Arm();
  Measure(state, [&] {
    s.model->Update(s.positions, s.velocities);
    for (const auto& name : s.names) benchmark::DoNotOptimize(s.model->T(name));
  });
}
BENCHMARK(BM_Model_UpdateAndEveryT);

void BM_Kdl_FkEveryLink(benchmark::State& state) {
  Setup& s = Arm();
  KDL::Frame frame;
  Measure(state, [&] {
    // The loop includes getNrOfSegments itself, so it asks for getNrOfSegments()+1 frames, from 0
    // up to the whole chain.
    for (unsigned seg = 0; seg <= s.chain.getNrOfSegments(); ++seg) {
      s.fk->JntToCart(s.q, frame, static_cast<int>(seg));
      benchmark::DoNotOptimize(frame);
    }
  });
}
BENCHMARK(BM_Kdl_FkEveryLink);

void BM_Model_M(benchmark::State& state) {
  Setup& s = Arm();
  Measure(state, [&] { benchmark::DoNotOptimize(s.model->M()); });
}
BENCHMARK(BM_Model_M);

void BM_Kdl_JntToMass(benchmark::State& state) {
  Setup& s = Arm();
  KDL::JntSpaceInertiaMatrix h(s.chain.getNrOfJoints());
  Measure(state, [&] {
    s.dyn->JntToMass(s.q, h);
    // Passing the data pointer keeps the write into h from being optimised away.
    benchmark::DoNotOptimize(h.data.data());
  });
}
BENCHMARK(BM_Kdl_JntToMass);

void BM_Model_g(benchmark::State& state) {
  Setup& s = Arm();
  Measure(state, [&] { benchmark::DoNotOptimize(s.model->g()); });
}
BENCHMARK(BM_Model_g);

void BM_Kdl_JntToGravity(benchmark::State& state) {
  Setup& s = Arm();
  KDL::JntArray g(s.chain.getNrOfJoints());
  Measure(state, [&] {
    s.dyn->JntToGravity(s.q, g);
    benchmark::DoNotOptimize(g.data.data());
  });
}
BENCHMARK(BM_Kdl_JntToGravity);

void BM_Model_C(benchmark::State& state) {
  Setup& s = Arm();
  Measure(state, [&] { benchmark::DoNotOptimize(s.model->C()); });
}
BENCHMARK(BM_Model_C);

void BM_Model_J_flange(benchmark::State& state) {
  Setup& s = Arm();
  // "flange" is the chain's tip, where JntToJac also computes its Jacobian.
  Measure(state, [&] { benchmark::DoNotOptimize(s.model->J("flange")); });
}
BENCHMARK(BM_Model_J_flange);

void BM_Kdl_JntToJac(benchmark::State& state) {
  Setup& s = Arm();
  KDL::Jacobian j(s.chain.getNrOfJoints());
  Measure(state, [&] {
    s.jac->JntToJac(s.q, j);
    benchmark::DoNotOptimize(j.data.data());
  });
}
BENCHMARK(BM_Kdl_JntToJac);

}  // namespace
