// The application object: runs the main dialog, then ends the program.
#pragma once

#include "platform/dialogs/dialog.h"

class CTarnwellApp : public platform::CWinApp {
 public:
  CTarnwellApp() : CWinApp(nullptr) {}
  ~CTarnwellApp() override = default;

 protected:
  std::span<const platform::AppMessageMapEntry> GetMessageMap() const override;

 public:
  bool InitInstance() override;
};

extern CTarnwellApp theApp;
