// The layer's text in the toolkit's strings, and its file dialog, for the
// front end's own windows.
#pragma once

#include <QString>

#include <string_view>

#include "platform/system/text.h"

class QWidget;

namespace platform {

QString ToQ(std::u16string_view s);
WString FromQ(const QString& s);
// A file name to save to, asked in a file dialog owned by `owner`; empty
// when none was given.
WString AskSaveFile(QWidget* owner, std::u16string_view caption, std::u16string_view name,
                    std::u16string_view filter);

}  // namespace platform
