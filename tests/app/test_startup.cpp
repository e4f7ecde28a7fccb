/*
 * Runs run_program() end to end against a scratch data home. Each test points TAVRUNE_DESKTOP_HOME
 * at a fresh temporary directory and queues a polling timer that acts on the first dialog to
 * appear. It then runs the program's event loop and checks the exit code and what was written to
 * disk. The scenarios cover cancelling creation, creating an identity, a second instance blocked
 * by a held DirLock, and a data path blocked by a regular file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tavrune_desktop/app/startup.h"
#include "tavrune_desktop/app/unlock_dialog.h"
#include "tavrune_desktop/core/dir_lock.h"
#include "tavrune_desktop/core/files.h"

using namespace tavrune;
using namespace tavrune::app;
namespace fs = std::filesystem;

namespace {

// The QApplication is created once per process and never deleted, because every SetUp calls this
// and Qt allows only one.
QApplication& application() {
    static int argc = 1;
    static char name[] = "test_startup";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// The first visible top-level widget of type W, or nothing.
template <typename W>
W* visible_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<W*>(w); found && found->isVisible()) return found;
    return nullptr;
}

// Runs act on the first visible top-level W once it shows up, from inside the event loop.
template <typename W>
void when_shown(std::function<void(W*)> act) {
    // Polls every 20 ms because dialogs appear only inside run_program's event loop. The timer is
    // parented to qApp and deletes itself once it has acted.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (W* w = visible_window<W>()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start(20);
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        std::string tmpl = (fs::temp_directory_path() / "tavrune-startup-XXXXXX").string();
        // mkdtemp fills in XXXXXX in place. data lies two levels below tmp and is not created
        // here, so the program must create it.
        tmp = ::mkdtemp(tmpl.data());
        data = tmp + "/home/data";
        ::setenv("TAVRUNE_DESKTOP_HOME", data.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TAVRUNE_DESKTOP_HOME");
        fs::remove_all(tmp);
    }
    std::string tmp, data;
};

}  // namespace

TEST_F(StartupTest, CancellingEndsHavingWrittenOnlyTheDataDirectory) {
    bool creating = false;
    when_shown<UnlockDialog>([&](UnlockDialog* d) {
        creating = d->creating;
        QTest::mouseClick(d->cancel_button, Qt::LeftButton);
    });
    EXPECT_EQ(run_program(), 0);
    EXPECT_TRUE(creating);
    EXPECT_TRUE(fs::is_directory(data));
    // Cancelling leaves the data directory created but empty.
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(StartupTest, CreationShowsTheRootWindowTitledWithTheName) {
    QString title;
    when_shown<UnlockDialog>([&](UnlockDialog* d) {
        d->name->setText("Zoé");
        d->p1->insert("abcd");
        d->p2->insert("abcd");
        QTest::keyClick(d->p2, Qt::Key_Return);
        // The root window comes next; closing it ends the program.
        QTimer::singleShot(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && !w->windowTitle().isEmpty()) {
                    title = w->windowTitle();
                    w->close();
                }
            }
        });
    });
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(title, "Tavrune Desktop — Zoé");
    // The passphrase typed into both fields must unlock the stored identity.
    EXPECT_TRUE(IdentityStore(data).unlock("abcd"));
}

TEST_F(StartupTest, SecondInstanceStopsWithoutWritingAnything) {
    fs::create_directories(data);
    // Holding the directory lock first makes run_program see another instance, so it must show its
    // message, return 1 and write nothing.
    auto held = DirLock::acquire(data);
    ASSERT_TRUE(held);
    QString title, text;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    EXPECT_EQ(run_program(), 1);
    EXPECT_EQ(title, "Tavrune");
    EXPECT_EQ(text, "Tavrune Desktop est déjà ouvert sur ce dossier de données.");
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(StartupTest, UncreatableDataDirectoryStopsWithItsCause) {
    // A regular file at tmp/home prevents creating home/data, so the message must name that cause.
    _atomic_write(tmp + "/home", std::string_view("a file, not a directory"));
    QString title, text;
    when_shown<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    EXPECT_EQ(run_program(), 1);
    EXPECT_EQ(title, "Tavrune");
    EXPECT_EQ(text, QString::fromStdString("Impossible de créer le dossier de données « " + data +
                                           " » : un élément du chemin n’est pas un dossier."));
}
