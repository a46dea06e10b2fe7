#include "ui/about_dlg.h"

#include "res/dialogs.h"

CAboutDlg::CAboutDlg(platform::CDialog* parent) : CDialog(kAboutDialogTemplate, parent) {}

// No entries of its own: OK and the close commands end the box through the
// base class.
std::span<const platform::MessageMapEntry> CAboutDlg::GetMessageMap() const { return {}; }

void CAboutDlg::DoDataExchange(platform::CDataExchange& dx) { CDialog::DoDataExchange(dx); }
