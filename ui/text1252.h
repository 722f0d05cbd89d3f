// Conversion between the Windows-1252 bytes that datasets hold and the
// Unicode strings that widgets show.
#pragma once

#include <QString>
#include <string>

namespace ui {

QString FromCp1252(const std::string& bytes);
// Characters without a Windows-1252 byte become '?'.
std::string ToCp1252(const QString& text);

}  // namespace ui
