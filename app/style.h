// Colours and fonts shared by the windows of the issue.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QWidget;
class QLabel;
class QGroupBox;
class QPlainTextEdit;

namespace app {

// Background of every window.
inline QColor WindowColor() { return QColor(188, 201, 211); }
// Panels and buttons.
inline QColor PanelColor() { return QColor(168, 185, 200); }
inline QColor ButtonRowColor() { return QColor(181, 196, 206); }
inline QColor StartButtonColor() { return QColor(124, 149, 171); }
inline QColor DirectUpdateColor() { return QColor(99, 128, 154); }
inline QColor CountBoxColor() { return QColor(165, 208, 228); }
inline QColor LightBlueMargin() { return QColor(149, 202, 255); }
inline QColor CreditsColor() { return QColor(174, 187, 206); }

// "MS Sans Serif" where present, else the metric-compatible Liberation Sans.
QFont SansFont(int pointSize = 8, bool bold = false);
// "Arial" where present, else Liberation Sans.
QFont ArialFont(int pointSize = 8, bool bold = false);
// "Courier New" where present, else Liberation Mono.
QFont MonoFont(int pointSize = 8, bool bold = false);

// Gives a widget a solid background of the colour (children inherit it unless they set their own).
void SetBackground(QWidget* widget, const QColor& color);
void SetTextColor(QWidget* widget, const QColor& color);

// Small builders for the fixed layouts of the windows. Every control gets its component name.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry);
QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const QString& caption, const QRect& geometry);
// A raised or sunk bordered panel.
QWidget* MakePanel(QWidget* parent, const char* name, const QRect& geometry, const QColor& color,
                   bool sunken = false);
// A borderless read-only text, one entry per line.
QPlainTextEdit* MakeNote(QWidget* parent, const char* name, const QStringList& lines,
                         const QRect& geometry, const QColor& color);

}  // namespace app
