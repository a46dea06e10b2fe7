// The program's dialog templates and string table.
#pragma once

#include "platform/dialogs/dialog_template.h"

extern const platform::DialogTemplate kMainDialogTemplate;   // IDD_MAIN_DIALOG
extern const platform::DialogTemplate kAboutDialogTemplate;  // IDD_ABOUTBOX

// The text of string `id`, or null when the table has none.
const char16_t* LookUpString(int id);

