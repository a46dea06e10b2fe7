// The console mode on the scripted driver, slowed down, for the tests that
// stop it with signals or take its outputs away. Reports on standard error
// how many of the driver's objects are left. With TW_SIGNAL_AT_START it
// signals itself before anything else runs; with TW_SHORT the GPU stage
// has 3 slices.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "console/command_line.h"
#include "console/console.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "measure/benchmark_window.h"
#include "platform/system/terminal.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_driver.h"

int main(int argc, char** argv) {
  platform::KeepStandardStreamsOpen();
  platform::CatchStopSignals(&g_StopRequested);
  if (std::getenv("TW_SIGNAL_AT_START") != nullptr) std::raise(SIGTERM);
  int code = 0;
  {
    platform::ScriptedDriver driver;
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    g_GpuRunSeams = {50, 1, 2, SteppingClock};
    g_CpuRunSeams = {3, 1, 5};
    if (std::getenv("TW_SHORT") != nullptr) g_GpuRunSeams.slices = 3;
    g_CpuRunSeams.kernel = [](Float2* const*, Float2**) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    code = RunConsole(ParseCommandLine(argc, argv), std::cout, std::cerr);
    std::cerr << "objects left: " << driver.Live() << "\n";
  }
  return code;
}
