#include <cstdio>
#include <iostream>

#include "app/command_line.h"
#include "app/console.h"
#include "app/tarnwell_app.h"
#include "measure/benchmark_window.h"
#include "platform/system/machine.h"

int main(int argc, char** argv) {
  // A stop that comes even before the run has begun still gets its results.
  platform::CatchStopSignals(&g_StopRequested);
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.mode != CommandLine::Mode::kDialog) return RunConsole(commandLine, std::cout, std::cerr);
  // The window ends on these signals as programs usually do.
  platform::RestoreStopSignals();
  if (platform::StopSignal() != 0) return 128 + platform::StopSignal();
  if (!platform::Application::CanOpenDisplay()) {
    std::fputs("Tarnwell needs a graphical desktop, and no display can be opened here.\n", stderr);
    return 1;
  }
  platform::Application toolkit(argc, argv);
  theApp.InitInstance();
  return 0;
}
