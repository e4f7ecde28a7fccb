#include "tavrune_desktop/app/startup.h"

#include <QApplication>
#include <QWidget>
#include <exception>
#include <optional>
#include <string>

#include "tavrune_desktop/app/message_boxes.h"
#include "tavrune_desktop/app/theme.h"
#include "tavrune_desktop/app/unlock_dialog.h"
#include "tavrune_desktop/core/dir_lock.h"
#include "tavrune_desktop/core/files.h"
#include "tavrune_desktop/core/identity.h"
#include "tavrune_desktop/package.h"

namespace tavrune::app {
namespace {

// A core failure's message as a sentence for a message box.
QString sentence(const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

// Shows the error box and ends start-up with a failure code.
int stop(QWidget* root, const QString& text) {
    error_box(nullptr, QStringLiteral("Tavrune"), text);
    delete root;
    return 1;
}

}  // namespace

int run_program() {
    // The program ends when the root window is destroyed, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    auto* root = new QWidget();
    root->setAttribute(Qt::WA_DeleteOnClose);
    apply_icon(root);
    root->hide();

    std::string dir;
    try {
        dir = config_dir();
    } catch (const std::exception& e) {
        return stop(root, sentence(e));
    }

    // A second instance on the same directory would overwrite the first one's files.
    std::optional<DirLock> lock;
    try {
        lock = DirLock::acquire(dir);
    } catch (const std::exception& e) {
        return stop(root, sentence(e));
    }
    if (!lock)
        return stop(root,
                    QStringLiteral("Tavrune Desktop est déjà ouvert sur ce dossier de données."));

    auto* dialog = new UnlockDialog(root, IdentityStore(dir));
    dialog->wait();
    std::optional<Identity> me = std::move(dialog->result);
    delete dialog;
    if (!me) {
        delete root;
        return 0;
    }

    root->setWindowTitle(QStringLiteral("%1 — %2").arg(QString::fromUtf8(APP_NAME),
                                                       QString::fromStdString(me->display_name)));
    root->show();
    QObject::connect(root, &QObject::destroyed, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}

}  // namespace tavrune::app
