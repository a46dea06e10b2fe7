/*
 * The whole user session happens inside InitInstance, while the modal dialog is up.
 */
#include "ui/tarnwell_app.h"

#include "res/resource.h"
#include "ui/tarnwell_dlg.h"

CTarnwellApp theApp;

std::span<const platform::AppMessageMapEntry> CTarnwellApp::GetMessageMap() const {
  static const platform::AppMessageMapEntry map[] = {
      platform::OnAppCommand(ID_HELP, &CTarnwellApp::OnHelp),
  };
  return map;
}

bool CTarnwellApp::InitInstance() {
  CWinApp::InitInstance();
  CTarnwellDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog is a local, so the pointer is cleared before it dangles.
  m_pMainWnd = nullptr;
  return false;
}
