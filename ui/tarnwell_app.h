// The application object: runs the main dialog, then ends the program.
#pragma once

#include "platform/dialogs/dialog.h"

class CTarnwellApp : public platform::CWinApp {
 public:
  CTarnwellApp() = default;
  ~CTarnwellApp() override = default;
  bool InitInstance() override;
};

extern CTarnwellApp theApp;
