#include "ui/about_dlg.h"

#include "res/dialogs.h"

CAboutDlg::CAboutDlg(platform::CDialog* parent) : CDialog(kAboutDialogTemplate, parent) {}

void CAboutDlg::DoDataExchange(platform::CDataExchange& dx) { CDialog::DoDataExchange(dx); }
