// The main of the widget layer's benchmarks: the layer needs an application, here under the offscreen
// platform unless the environment names another. Benchmarks reach it through Application().
#include "platform/ui/uiapplication.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  benchmark::Initialize(&argc, argv);
  kvr::TApplication Application(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
