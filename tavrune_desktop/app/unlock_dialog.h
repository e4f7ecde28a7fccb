#pragma once
// The first dialog of the program: creates the identity under a new passphrase, or unlocks it.
#include <QWidget>
#include <optional>

#include "tavrune_desktop/core/identity.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrune::app {

class UnlockDialog : public QWidget {
    Q_OBJECT

  public:
    // Builds and shows the dialog over root; creation mode when no identity file exists.
    UnlockDialog(QWidget* root, IdentityStore ids);

    // Processes the toolkit's events until the dialog is confirmed or cancelled.
    void wait();
    [[nodiscard]] bool is_finished() const { return finished_; }

    const IdentityStore ids;
    const bool creating;
    // The identity obtained; nothing until a confirmation succeeds, nothing after a cancel.
    std::optional<Identity> result;

    QLineEdit* name = nullptr;  // creation mode only
    QLineEdit* p1 = nullptr;
    QLineEdit* p2 = nullptr;  // creation mode only
    QLabel* msg = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;

  signals:
    void finished();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void _confirm();
    void _cancel();
    void _finish();

    bool finished_ = false;
};

}  // namespace tavrune::app
