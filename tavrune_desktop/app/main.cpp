// Tavrune Desktop: start-up up to the unlocked identity, then the main window.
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
#include "tavrune_desktop/core/process_hardening.h"
#include "tavrune_desktop/package.h"

namespace {

// A core failure's message as a sentence for a message box.
QString sentence(const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrune;
    using namespace tavrune::app;

    // The private key will sit in this process's memory.
    disable_core_dumps();

    // The launcher takes no options: the toolkit sees the program name only.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication application(qt_argc, argv);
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
        error_box(nullptr, QStringLiteral("Tavrune"), sentence(e));
        delete root;
        return 1;
    }

    // A second instance on the same directory would overwrite the first one's files.
    std::optional<DirLock> lock;
    try {
        lock = DirLock::acquire(dir);
        if (!lock) {
            error_box(nullptr, QStringLiteral("Tavrune"),
                      QStringLiteral("Tavrune Desktop est déjà ouvert sur ce dossier de données."));
            delete root;
            return 1;
        }
    } catch (const std::exception& e) {
        error_box(nullptr, QStringLiteral("Tavrune"), sentence(e));
        delete root;
        return 1;
    }

    const IdentityStore ids(dir);
    auto* dialog = new UnlockDialog(root, ids);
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
    QObject::connect(root, &QObject::destroyed, &application, &QCoreApplication::quit);
    return QApplication::exec();
}
