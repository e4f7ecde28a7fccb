#pragma once
// Modal message boxes. Their texts are always shown as plain text.
#include <QString>

class QWidget;

namespace tavrune::app {

// An error box with one "OK" button; returns when it is closed.
void error_box(QWidget* parent, const QString& title, const QString& text);

}  // namespace tavrune::app
