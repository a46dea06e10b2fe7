// The console mode on the scripted driver, slowed down, for a test that
// stops it with a signal. Reports on standard error how many of the
// driver's objects are left.
#include <chrono>
#include <iostream>
#include <thread>

#include "app/command_line.h"
#include "app/console.h"
#include "tests/support/scripted_driver.h"

namespace {
int32_t g_now = 0;
int32_t SteppingClock() { return g_now += 16; }
}  // namespace

int main(int argc, char** argv) {
  int code = 0;
  {
    platform::ScriptedDriver driver;
    driver.adapters = {{u"Scripted GPU"}};
    driver.recordContext = false;
    driver.onDispatch = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    ConsoleCounts counts;
    counts.gpu = {50, 1, 2, SteppingClock};
    counts.cpu = {3, 1, 5};
    code = RunConsole(ParseCommandLine(argc, argv), std::cout, std::cerr, counts);
    std::cerr << "objects left: " << driver.Live() << "\n";
  }
  return code;
}
