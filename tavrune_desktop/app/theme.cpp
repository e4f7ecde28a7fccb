/*
 * Shared look-and-feel helpers for the program's windows: they locate resource files, set the
 * icon, and build flat coloured buttons and plain-text labels from the theme's colour strings.
 * center prepares a new window by painting its background, measuring it from its layout, and
 * placing it over a visible parent or on a screen. It then makes the window application-modal and
 * keeps it on top for 300 ms so it is not hidden behind other windows.
 */
#include "tavrune_desktop/app/theme.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "tavrune_desktop/core/resources.h"

namespace tavrune::app {

// Appends each part in turn under resource_base() with QDir::filePath; for example, {"assets",
// "x.png"} gives base/assets/x.png.
QString resource_path(const QStringList& parts) {
    QString path = QString::fromStdString(resource_base());
    for (const QString& part : parts)
        path = QDir(path).filePath(part);
    return path;
}

// Returns without a change if the file is missing or cannot be decoded. It sets the icon on the
// application too, so later windows without their own icon inherit it.
void apply_icon(QWidget* window) {
    const QString path = resource("assets", "tavrune-256.png");
    if (!QFileInfo(path).isFile()) return;
    const QPixmap image(path);
    if (image.isNull()) return;
    const QIcon icon(image);
    window->setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
}

QPushButton* flat_button(QWidget* parent, const QString& text, std::function<void()> command,
                         const char* bg, const char* fg, const char* active) {
    auto* button = new QPushButton(text, parent);
    // %1 is the normal background and %3 the hover and pressed background; the text colour %2
    // stays the same in both states.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0px;"
                       " padding: 6px 12px; outline: 0px; }"
                       " QPushButton:hover, QPushButton:pressed"
                       " { background-color: %3; color: %2; }")
            .arg(bg, fg, active));
    button->setCursor(Qt::PointingHandCursor);
    // With auto-default off, pressing Enter in a dialog does not click this button.
    button->setAutoDefault(false);
    button->setFlat(true);
    // An empty command leaves the button unconnected. The button is the connection's context, so
    // the connection ends with the button.
    if (command) QObject::connect(button, &QPushButton::clicked, button, [command] { command(); });
    return button;
}

QPushButton* primary_button(QWidget* parent, const QString& text, std::function<void()> command) {
    return flat_button(parent, text, std::move(command), ACCENT, BG, GOLD);
}

QLabel* plain_label(QWidget* parent, const QString& text, const char* fg, const char* bg) {
    auto* label = new QLabel(parent);
    // Plain text format makes any markup in `text` display literally.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; }").arg(fg, bg));
    return label;
}

void set_font(QWidget* widget, int points, bool bold) {
    QFont font = QApplication::font();
    // A size of 0 or less keeps the application font's size. Bold is always set, so passing false
    // clears it.
    if (points > 0) font.setPointSize(points);
    font.setBold(bold);
    widget->setFont(font);
}

namespace {

// A parent counts only if it is shown, not minimized and wider than one pixel; otherwise the
// window is placed on a screen instead.
bool viewable(const QWidget* parent) {
    return parent != nullptr && parent->isVisible() && !parent->isMinimized() &&
           parent->width() > 1;
}

// Polishing and activating the layout first makes sizeHint reflect the style and contents before
// the window is ever shown.
QSize requested_size(QWidget* window) {
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    return window->sizeHint();
}

}  // namespace

void center(QWidget* window, QWidget* parent) {
    const bool over_parent = viewable(parent);

    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(BG));
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    QSize size = requested_size(window);
    // A hint under 50 pixels in either dimension is taken as not yet settled, so pending events
    // are processed and the window is measured once more.
    if (size.width() < 50 || size.height() < 50) {
        QCoreApplication::processEvents();
        size = requested_size(window);
    }
    // Enforces a floor of 360 by 200; for example, a hint of 300 by 250 becomes 360 by 250.
    const int w = std::max(size.width(), 360);
    const int h = std::max(size.height(), 200);

    int x = 0;
    int y = 0;
    if (over_parent) {
        const QPoint origin = parent->mapToGlobal(QPoint(0, 0));
        // Centered horizontally, and placed vertically at a third of the spare height. For
        // example, an 800 by 600 parent and a 360 by 240 window give offsets of 220 and 120. The
        // offsets clamp to 0 when the window is larger than the parent.
        x = origin.x() + std::max(0, (parent->width() - w) / 2);
        y = origin.y() + std::max(0, (parent->height() - h) / 3);
    } else {
        // Without any screen, the area equals the window's own size, so both offsets come out as
        // 0.
        QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, w, h);
        x = area.x() + std::max(0, (area.width() - w) / 2);
        y = area.y() + std::max(0, (area.height() - h) / 3);
    }
    window->resize(w, h);
    window->move(x, y);
    window->setMinimumSize(w, h);

    // Modality has to be set before the window is shown to take effect.
    window->setWindowModality(Qt::ApplicationModal);
    // Clears only the minimized bit and keeps the other state flags.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    if (QWindow* handle = window->windowHandle()) {
        handle->setTransientParent(over_parent ? parent->window()->windowHandle() : nullptr);
        // On top for a moment, so that the new dialog is not lost behind other windows.
        handle->setFlag(Qt::WindowStaysOnTopHint, true);
        // The window is the timer's context, so if it is destroyed within the 300 ms, the callback
        // is dropped.
        QTimer::singleShot(300, window, [window] {
            if (QWindow* later = window->windowHandle())
                later->setFlag(Qt::WindowStaysOnTopHint, false);
        });
    }
    window->raise();
    // Delivers pending layout requests now, so the geometry is settled before activation and
    // focus.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->activateWindow();
    window->setFocus(Qt::OtherFocusReason);
}

}  // namespace tavrune::app
