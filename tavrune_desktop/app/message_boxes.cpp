/*
 * Shows a modal critical error box with one OK button, plain-text contents and the program's icon,
 * returning once it is closed.
 */
#include "tavrune_desktop/app/message_boxes.h"

#include <QMessageBox>

#include "tavrune_desktop/app/theme.h"

namespace tavrune::app {

void error_box(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    apply_icon(&box);
    box.exec();
}

}  // namespace tavrune::app
