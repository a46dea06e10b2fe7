#include "ui/tarnwell_app.h"

#include "ui/tarnwell_dlg.h"

CTarnwellApp theApp;

bool CTarnwellApp::InitInstance() {
  CWinApp::InitInstance();
  CTarnwellDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return false;
}
