#pragma once
// The look and placement shared by every window: palette, resource files, window icon, the one
// button style, labels, and how dialogs are placed.
#include <QString>
#include <QStringList>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace tavrune::app {

// Palette.
inline constexpr char BG[] = "#071018";
inline constexpr char PANEL[] = "#0d1b24";
inline constexpr char PANEL_2[] = "#112430";
inline constexpr char LINE[] = "#1d3542";
inline constexpr char GREEN[] = "#0b3d2e";
inline constexpr char ACCENT[] = "#3ddc97";
inline constexpr char GOLD[] = "#f4c542";
inline constexpr char TEXT[] = "#e6f1ec";
inline constexpr char MUTED[] = "#8fb9a8";
inline constexpr char DANGER[] = "#ff6b6b";
inline constexpr char BUBBLE_OUT[] = "#17573f";
inline constexpr char BUBBLE_IN[] = "#1a2b37";
inline constexpr char SELECTED[] = "#163646";

// Path of a resource file: the components joined onto the resource base directory.
[[nodiscard]] QString resource_path(const QStringList& parts);
template <typename... Parts>
[[nodiscard]] QString resource(const Parts&... parts) {
    return resource_path(QStringList{QString(parts)...});
}

// Gives the window the program's icon (and makes it the default of later windows). A missing or
// unreadable icon file is ignored.
void apply_icon(QWidget* window);

// A push button in the program's flat style, running command when clicked. The caller places it
// and may set further options on it.
QPushButton* flat_button(QWidget* parent, const QString& text, std::function<void()> command,
                         const char* bg = PANEL_2, const char* fg = TEXT,
                         const char* active = SELECTED);
// The confirming button of a window: ACCENT background, BG text, GOLD when active.
QPushButton* primary_button(QWidget* parent, const QString& text, std::function<void()> command);

// A label in colour fg on bg. Always plain text: labels may show text that came from outside.
QLabel* plain_label(QWidget* parent, const QString& text, const char* fg, const char* bg);
// The default interface font at a size in points (0 keeps the size), bold when asked.
void set_font(QWidget* widget, int points, bool bold = false);

// Sizes (at least 360 × 200), places (centred, one third down), shows and makes modal a freshly
// built dialog window; on a visible parent it is placed over it and made its transient.
void center(QWidget* window, QWidget* parent);

}  // namespace tavrune::app
