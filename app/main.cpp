#include <cstdio>
#include <cstring>
#include <string>
#include <iostream>

#include "console/command_line.h"
#include "console/console.h"
#include "ui/results_view.h"
#include "ui/tarnwell_app.h"
#include "measure/benchmark_window.h"
#include "platform/system/terminal.h"

int main(int argc, char** argv) {
  platform::KeepStandardStreamsOpen();
  // A stop that comes even before the run has begun still gets its results.
  platform::CatchStopSignals(&g_StopRequested);
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.mode != CommandLine::Mode::kDialog) {
    return RunConsole(commandLine, std::cout, std::cerr, DrawPicture);
  }
  // The window ends on these signals as programs usually do.
  platform::RestoreStopSignals();
  if (platform::StopSignal() != 0) return 128 + platform::StopSignal();
  if (!platform::Application::CanOpenDisplay()) {
    // The console measures as well; say how, with the program as started.
    const std::string program = argc > 0 && std::strchr(argv[0], '/') != nullptr ? argv[0] : "tarnwell";
    std::fprintf(stderr,
                 "Tarnwell needs a graphical desktop, and no display can be opened here.\n"
                 "To measure from the console instead, run %s --run (%s --list shows the adapters);\n"
                 "a whole run on lavapipe, the CPU-only driver, takes 10 to 30 minutes.\n",
                 program.c_str(), program.c_str());
    return 1;
  }
  platform::Application toolkit(argc, argv);
  theApp.InitInstance();
  return 0;
}
