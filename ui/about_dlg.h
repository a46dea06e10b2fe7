// The About box.
#pragma once

#include "platform/dialogs/dialog.h"

// Builds the box from its dialog template and leaves its messages and data exchange to the base
// class.
class CAboutDlg : public platform::CDialog {
 public:
  explicit CAboutDlg(platform::CDialog* parent);
  ~CAboutDlg() override = default;

 protected:
  std::span<const platform::MessageMapEntry> GetMessageMap() const override;
  void DoDataExchange(platform::CDataExchange& dx) override;
};
