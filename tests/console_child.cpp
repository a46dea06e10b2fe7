// The console mode on the scripted driver, slowed down, for a test that
// stops it with a signal. Reports on standard error how many of the
// driver's objects are left.
#include <chrono>
#include <iostream>
#include <thread>

#include "app/command_line.h"
#include "app/console.h"
#include "cpu/cpu_workers.h"
#include "gpu/gpu_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_driver.h"

int main(int argc, char** argv) {
  int code = 0;
  {
    platform::ScriptedDriver driver;
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    g_GpuRunCounts = {50, 1, 2, SteppingClock};
    g_CpuRunCounts = {3, 1, 5};
    code = RunConsole(ParseCommandLine(argc, argv), std::cout, std::cerr);
    std::cerr << "objects left: " << driver.Live() << "\n";
  }
  return code;
}
