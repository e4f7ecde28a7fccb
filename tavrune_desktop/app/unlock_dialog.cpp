/*
 * Runs the first dialog of the program, which either creates the identity under a new passphrase
 * or unlocks the existing one through the IdentityStore it owns. The constructor builds the fields
 * for the chosen mode and shows the dialog modally. Confirming validates the passphrase and hands
 * its UTF-8 bytes to the store. Confirming or cancelling both end in _finish, which sets the
 * one-way finished_ flag, clears the passphrase fields, hides the window and emits finished. That
 * signal ends the event loop that wait() runs, and the caller then reads result.
 */
#include "tavrune_desktop/app/unlock_dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <string_view>

#include "tavrune_desktop/app/theme.h"
#include "tavrune_desktop/core/bytes.h"

namespace tavrune::app {
namespace {

// Counted in Unicode code points, not UTF-16 units or bytes.
constexpr int MIN_PASSPHRASE_CHARS = 4;
// Maximum pixel width of wrapped labels, so long texts wrap instead of widening the dialog.
constexpr int WRAP_PX = 360;

// Adds a label, an entry and spacing to the column and returns the entry for the caller to keep.
QLineEdit* add_field(QWidget* frame, QVBoxLayout* column, const QString& label, bool masked) {
    column->addWidget(plain_label(frame, label, TEXT, BG));
    column->addSpacing(2);
    auto* entry = new QLineEdit(frame);
    // 8226 is "•", shown for every character of a masked field.
    entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 0px;"
                                        " padding: 5px 2px; lineedit-password-character: 8226; }")
                             .arg(PANEL_2, TEXT));
    // About 36 digit widths plus 4 pixels: with a 7-pixel '0' the entry is at least 256 pixels
    // wide.
    entry->setMinimumWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 36 + 4);
    if (masked) entry->setEchoMode(QLineEdit::Password);
    column->addWidget(entry);
    column->addSpacing(10);
    return entry;
}

// A BG-backed, left and top aligned label that wraps at WRAP_PX; used both for the notice and for
// the error line msg.
QLabel* wrapped_label(QWidget* frame, const QString& text, const char* fg) {
    QLabel* label = plain_label(frame, text, fg, BG);
    label->setWordWrap(true);
    label->setMaximumWidth(WRAP_PX);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// creating is fixed here from whether the store already holds an identity, and it decides which
// fields, title and button text appear.
UnlockDialog::UnlockDialog(QWidget* root, IdentityStore store)
    : QWidget(root, Qt::Dialog), ids(std::move(store)), creating(!ids.exists()) {
    setWindowTitle(QStringLiteral("Tavrune — ") + (creating ? QStringLiteral("Créer mon identité")
                                                            : QStringLiteral("Déverrouiller")));
    apply_icon(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    // Background through the palette: a style sheet on a parent would make the entries forget
    // their mask character.
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, QColor(BG));
    frame->setPalette(palette);
    frame->setAutoFillBackground(true);
    outer->addWidget(frame);

    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(26, 22, 26, 22);
    column->setSpacing(0);

    QLabel* title = plain_label(frame, QStringLiteral("Tavrune"), ACCENT, BG);
    set_font(title, 20, true);
    column->addWidget(title);
    column->addWidget(plain_label(
        frame, QStringLiteral("Messagerie chiffrée de bout en bout · Quorvale"), MUTED, BG));
    column->addSpacing(16);

    // The display-name field exists only when creating, which is why name stays null in unlock
    // mode.
    if (creating) {
        name = add_field(frame, column, QStringLiteral("Nom affiché"), false);
        name->setText(QString::fromUtf8(DEFAULT_DISPLAY_NAME));
    }
    p1 = add_field(frame, column, QStringLiteral("Phrase secrète"), true);
    if (creating) {
        p2 = add_field(frame, column, QStringLiteral("Confirmer la phrase"), true);
        column->addSpacing(4);
        column->addWidget(wrapped_label(
            frame,
            QStringLiteral("La phrase protège votre clé privée sur ce poste. Elle n'est jamais "
                           "envoyée.\nImpossible à récupérer si oubliée."),
            MUTED));
    }
    column->addSpacing(8);
    // Starts empty; _confirm writes each refusal or failure here and the dialog stays open.
    msg = wrapped_label(frame, QString(), DANGER);
    column->addWidget(msg);

    column->addSpacing(14);
    auto* strip = new QHBoxLayout();
    strip->setSpacing(8);
    strip->addStretch(1);
    confirm_button =
        primary_button(frame, creating ? QStringLiteral("Créer") : QStringLiteral("Déverrouiller"),
                       [this] { _confirm(); });
    cancel_button = flat_button(frame, QStringLiteral("Annuler"), [this] { _cancel(); });
    strip->addWidget(confirm_button);
    strip->addWidget(cancel_button);
    column->addLayout(strip);

    // Shows the dialog modally from inside the constructor, so the caller receives an already
    // visible window.
    center(this, root);
}

// Returns at once if the dialog has already finished; otherwise a nested event loop runs until
// finished is emitted, so no signal can be missed in between.
void UnlockDialog::wait() {
    if (finished_) return;
    QEventLoop loop;
    connect(this, &UnlockDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void UnlockDialog::keyPressEvent(QKeyEvent* event) {
    // Return and Enter both confirm, whichever field has focus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        _confirm();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UnlockDialog::closeEvent(QCloseEvent* event) {
    // Closing the window counts as a cancel, so result is left empty and wait() returns.
    if (!finished_) _cancel();
    event->accept();
}

void UnlockDialog::_confirm() {
    // Ignores late key presses or clicks after the dialog has finished.
    if (finished_) return;
    const QString phrase = p1->text();  // exactly as typed: not trimmed
    // Example: "ab€d" is 4 code points and passes even though it takes 6 UTF-8 bytes.
    if (phrase.toUcs4().size() < MIN_PASSPHRASE_CHARS) {
        msg->setText(QStringLiteral("Phrase trop courte (4 caractères minimum)."));
        return;
    }
    if (creating && p2->text() != phrase) {
        msg->setText(QStringLiteral("Les deux phrases ne correspondent pas."));
        return;
    }

    // The store receives the UTF-8 bytes as typed, so the same phrase typed later must match byte
    // for byte.
    QByteArray utf8 = phrase.toUtf8();
    const std::string_view passphrase(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (creating) {
        // A throwing create leaves result unset, so the dialog stays open with the reason shown.
        try {
            result = ids.create(name->text().toStdString(), passphrase);
        } catch (const std::exception& e) {
            // The identity file could not be written: say why, and let the user try again.
            msg->setText(QStringLiteral("Identité non enregistrée : ") +
                         QString::fromUtf8(e.what()) + QStringLiteral("."));
        }
    } else {
        // A wrong phrase comes back as an empty result, not as an exception.
        result = ids.unlock(passphrase);
        if (!result) msg->setText(QStringLiteral("Phrase incorrecte."));
    }
    // Wipes the temporary UTF-8 copy on every path, before the dialog possibly closes.
    secure_wipe(utf8.data(), static_cast<std::size_t>(utf8.size()));
    if (result) _finish();
}

// Clears any result so that a cancel never hands back an identity.
void UnlockDialog::_cancel() {
    if (finished_) return;
    result.reset();
    _finish();
}

void UnlockDialog::_finish() {
    // The flag is set first, so any confirm, cancel or close arriving afterwards returns without
    // effect.
    finished_ = true;
    p1->clear();
    if (p2 != nullptr) p2->clear();
    hide();
    // Ends the loop started by wait().
    emit finished();
}

}  // namespace tavrune::app
