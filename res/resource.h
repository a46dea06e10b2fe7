// Numbers of the program's resources, controls and commands.
#pragma once

// Numbers the dialogs, strings, controls and menu commands so that code and tests can name them;
// each constant has internal linkage, so several files can include it.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDR_HLSL_KERNEL = 131;

constexpr int IDC_PROGRESS = 1000;
constexpr int IDC_ADAPTER = 1001;
constexpr int IDC_SINGLETHREADED = 1002;
constexpr int IDC_GPU_SCORE = 1004;
constexpr int IDC_FEATURE_LEVEL = 1005;
constexpr int IDC_COMPUTE_SUPPORT = 1006;
constexpr int IDC_STATUS = 1007;
constexpr int IDC_VENDOR_DEVICE = 1008;
constexpr int IDC_CPU_SCORE = 1009;

// Commands are unsigned, unlike the int numbers above, so comparing the two kinds mixes
// signedness.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned IDM_SAVERESULTS = 0x0100;
constexpr unsigned IDM_RESULTS = 0x0110;
constexpr unsigned IDM_KEEPRUN = 0x0120;
constexpr unsigned IDM_STOPRUN = 0x0130;
constexpr unsigned ID_HELP = 0xE146;

constexpr unsigned MB_OK = 0x0;
