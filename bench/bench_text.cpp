// Text utility: Distance on two designations, and the plain greedy passes it must beat.
#include <benchmark/benchmark.h>

#include <string>

#include "distance_reference.h"
#include "lstring_manager_unit.h"

namespace {

// Two article designations of 40 bytes, alike enough for many equal bytes.
const std::string kDesignationA = "DOLIPRANE 1000MG CPR BTE 8 SANOFI AVENT.";
const std::string kDesignationB = "DOLIPRANE 500MG GELULE BTE 16 SANOFI AV.";

void Distance_40bytes(benchmark::State& state) {
  const TStringManager* sm = EnsureStringManager();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sm->Distance(kDesignationA, kDesignationB));
  }
}
BENCHMARK(Distance_40bytes);

void DistanceLiteral_40bytes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(distance_reference::LiteralDistance(kDesignationA, kDesignationB));
  }
}
BENCHMARK(DistanceLiteral_40bytes);

}  // namespace

int main(int argc, char** argv) {
  if (kDesignationA.size() != 40 || kDesignationB.size() != 40 ||
      EnsureStringManager()->Distance(kDesignationA, kDesignationB) !=
          distance_reference::LiteralDistance(kDesignationA, kDesignationB)) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
