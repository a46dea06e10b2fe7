#include <cstdio>
#include <iostream>

#include "app/command_line.h"
#include "app/console.h"
#include "app/tarnwell_app.h"

int main(int argc, char** argv) {
  const CommandLine commandLine = ParseCommandLine(argc, argv);
  if (commandLine.mode != CommandLine::Mode::kDialog) return RunConsole(commandLine, std::cout, std::cerr);
  if (!platform::Application::CanOpenDisplay()) {
    std::fputs("Tarnwell needs a graphical desktop, and no display can be opened here.\n", stderr);
    return 1;
  }
  platform::Application toolkit(argc, argv);
  theApp.InitInstance();
  return 0;
}
