#include <cstdio>

#include "app/tarnwell_app.h"

int main(int argc, char** argv) {
  if (!platform::Application::CanOpenDisplay()) {
    std::fputs("Tarnwell needs a graphical desktop, and no display can be opened here.\n", stderr);
    return 1;
  }
  platform::Application toolkit(argc, argv);
  theApp.InitInstance();
  return 0;
}
