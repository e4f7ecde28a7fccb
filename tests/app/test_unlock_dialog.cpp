/*
 * Tests the unlock dialog in its two modes, creating an identity or unlocking one. Each test gets
 * a fresh temporary directory as the identity store and a hidden parent widget. The mode depends
 * only on whether identity.json is already in that directory, and install_vector_identity() puts
 * one there. The tests drive the dialog with simulated keys and clicks, then check the message
 * label, is_finished(), result, visibility and the file on disk. Dialogs returned as raw pointers
 * by open() are given root as parent and are not deleted by the tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "support/paths.h"
#include "tavrune_desktop/app/unlock_dialog.h"
#include "tavrune_desktop/core/files.h"

using namespace tavrune;
using namespace tavrune::app;
namespace fs = std::filesystem;

namespace {

// Passphrase that unlocks the vector identity.json. It holds a non-ASCII character, so it is
// passed through QString::fromUtf8 before being typed.
const char* const VECTOR_PASSPHRASE = "phrase d'essai é";
// Exact wording the dialog must put in msg for each refusal. The tests compare these with
// EXPECT_EQ, so any change in the dialog's wording must be made here too.
const QString TOO_SHORT = "Phrase trop courte (4 caractères minimum).";
const QString MISMATCH = "Les deux phrases ne correspondent pas.";
const QString WRONG = "Phrase incorrecte.";

// A QApplication must exist before any widget is built. Function-local statics create one on the
// first call and reuse it for every later test. argc and argv are static because Qt requires them
// to stay valid for the application's whole lifetime.
QApplication& application() {
    static int argc = 1;
    static char name[] = "test_unlock_dialog";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Labels with empty text are left out, so a blank message label adds nothing to the list compared
// against the expected wording.
QStringList label_texts(const QWidget* dialog) {
    QStringList texts;
    for (const QLabel* l : dialog->findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    return texts;
}

class UnlockDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        // mkdtemp replaces the trailing XXXXXX in place, which is why a writable std::string
        // buffer is passed. Each test therefore starts with an empty directory of its own.
        std::string tmpl = (fs::temp_directory_path() / "tavrune-unlock-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        root = std::make_unique<QWidget>();
        root->hide();
    }
    void TearDown() override {
        // The parent widget is destroyed before its directory is removed.
        root.reset();
        fs::remove_all(dir);
    }
    [[nodiscard]] std::string identity_path() const { return join_path(dir, "identity.json"); }
    void install_vector_identity() const {
        // Copies the vector file byte for byte, so the next open() starts in unlock mode.
        _atomic_write(identity_path(), read_file(test::vectors_path("identity.json")));
    }
    // Builds a new IdentityStore over dir on each call, so the dialog sees whatever identity file
    // exists at that moment.
    UnlockDialog* open() { return new UnlockDialog(root.get(), IdentityStore(dir)); }

    std::string dir;
    std::unique_ptr<QWidget> root;
};

}  // namespace

TEST_F(UnlockDialogTest, CreationModeShowsThreeFieldsAndTheNote) {
    UnlockDialog* d = open();
    EXPECT_TRUE(d->creating);
    EXPECT_EQ(d->windowTitle(), "Tavrune — Créer mon identité");
    // ASSERT rather than EXPECT, because the lines below dereference all three fields.
    ASSERT_TRUE(d->name && d->p1 && d->p2);
    EXPECT_EQ(d->name->text(), "Tavrune PC");
    EXPECT_EQ(d->name->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(d->p1->text(), "");
    EXPECT_EQ(d->p1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->p2->echoMode(), QLineEdit::Password);
    d->p1->insert("abcé");
    EXPECT_EQ(d->p1->displayText(), "••••");  // every character shown as "•"
    d->p1->clear();
    EXPECT_EQ(d->confirm_button->text(), "Créer");
    EXPECT_EQ(d->cancel_button->text(), "Annuler");
    EXPECT_EQ(label_texts(d),
              (QStringList{"Tavrune", "Messagerie chiffrée de bout en bout · Quorvale",
                           "Nom affiché", "Phrase secrète", "Confirmer la phrase",
                           "La phrase protège votre clé privée sur ce poste. Elle n'est jamais "
                           "envoyée.\nImpossible à récupérer si oubliée."}));
    EXPECT_EQ(d->msg->text(), "");
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
    EXPECT_GE(d->width(), 360);
}

TEST_F(UnlockDialogTest, UnlockModeShowsOnlyThePassphrase) {
    install_vector_identity();
    UnlockDialog* d = open();
    EXPECT_FALSE(d->creating);
    EXPECT_EQ(d->windowTitle(), "Tavrune — Déverrouiller");
    // In unlock mode name and p2 are null, so code that touches them must check first, as the
    // refusal loop does with p2.
    EXPECT_EQ(d->name, nullptr);
    EXPECT_EQ(d->p2, nullptr);
    ASSERT_TRUE(d->p1);
    EXPECT_EQ(d->p1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d->confirm_button->text(), "Déverrouiller");
    EXPECT_EQ(label_texts(d),
              (QStringList{"Tavrune", "Messagerie chiffrée de bout en bout · Quorvale",
                           "Phrase secrète"}));
}

TEST_F(UnlockDialogTest, RefusalsKeepTheDialogOpenAndTheFileUntouched) {
    struct Case {
        const char* what;
        bool with_file;
        QString p1, p2, expected;
    };
    const Case cases[] = {
        {"short, creating", false, "abc", "abc", TOO_SHORT},
        {"short, unlocking", true, "abc", "", TOO_SHORT},
        // Characters, not UTF-16 units: three emoji are three characters.
        {"three emoji", false, "😀😀😀", "😀😀😀", TOO_SHORT},
        {"mismatch", false, "abcd", "abce", MISMATCH},
        {"trailing space differs", false, "abcd", "abcd ", MISMATCH},
        {"wrong passphrase", true, "phrase d'essai e", "", WRONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error_code overload turns "nothing to remove" into a no-op instead of a thrown
        // exception.
        fs::remove(identity_path(), ec);
        if (c.with_file) install_vector_identity();
        // Snapshot of the file, used to prove that a refused attempt does not rewrite it.
        const std::string before = c.with_file ? read_file(identity_path()) : "";

        std::unique_ptr<UnlockDialog> d(open());
        // Pre-filled so the check below proves the message was replaced and is not left over.
        d->msg->setText("ancien message");
        d->p1->insert(c.p1);  // typed text, emoji included
        if (d->p2) d->p2->insert(c.p2);
        QTest::mouseClick(d->confirm_button, Qt::LeftButton);

        EXPECT_EQ(d->msg->text(), c.expected);
        EXPECT_FALSE(d->is_finished());
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->result);
        EXPECT_EQ(d->p1->text(), c.p1);  // fields are left as they are
        EXPECT_EQ(fs::exists(identity_path()), c.with_file);
        if (c.with_file) {
            EXPECT_EQ(read_file(identity_path()), before);
        }
    }
}

TEST_F(UnlockDialogTest, ReturnCreatesTheIdentityFile) {
    UnlockDialog* d = open();
    d->name->selectAll();
    d->name->insert("  Zoé ");
    QTest::keyClicks(d->p1, "    ");  // spaces only: accepted, not trimmed
    QTest::keyClicks(d->p2, "    ");
    // Return in the name field confirms the whole dialog. The name is stored trimmed ("  Zoé "
    // becomes "Zoé"), while the four-space passphrase is kept exactly as typed, as unlock("    ")
    // shows.
    QTest::keyClick(d->name, Qt::Key_Return);

    EXPECT_TRUE(d->is_finished());
    EXPECT_FALSE(d->isVisible());
    ASSERT_TRUE(d->result);
    EXPECT_EQ(d->result->display_name, "Zoé");
    // A second store reads the file back. Equal public keys show that the result is the identity
    // that was written.
    auto back = IdentityStore(dir).unlock("    ");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->public_key, d->result->public_key);
}

TEST_F(UnlockDialogTest, WrongThenRightPassphraseUnlocks) {
    install_vector_identity();
    UnlockDialog* d = open();
    QTest::keyClicks(d->p1, "pas la bonne");
    QTest::keyClick(d->p1, Qt::Key_Return);
    EXPECT_EQ(d->msg->text(), WRONG);
    EXPECT_FALSE(d->is_finished());

    d->p1->clear();
    d->p1->insert(QString::fromUtf8(VECTOR_PASSPHRASE));
    // The keypad Enter key confirms just as Return does.
    QTest::keyClick(d->p1, Qt::Key_Enter);
    ASSERT_TRUE(d->is_finished());
    ASSERT_TRUE(d->result);
    EXPECT_EQ(d->result->display_name, "Alice Zoé");
    EXPECT_EQ(d->result->short_id, "TAV-CD97D96F");
}

TEST_F(UnlockDialogTest, ReturnOnTheCancelButtonStillConfirms) {
    UnlockDialog* d = open();
    QTest::keyClicks(d->p1, "abc");
    d->cancel_button->setFocus();
    // Return on the focused cancel button still runs the confirm path: the too-short refusal
    // appears and the dialog stays open.
    QTest::keyClick(d->cancel_button, Qt::Key_Return);
    EXPECT_EQ(d->msg->text(), TOO_SHORT);
    EXPECT_FALSE(d->is_finished());
}

TEST_F(UnlockDialogTest, CancelAndCloseEndWithoutAResult) {
    // Covers both ways of dismissing: the Annuler button and closing the window.
    for (bool by_button : {true, false}) {
        SCOPED_TRACE(by_button ? "Annuler" : "window closed");
        UnlockDialog* d = open();
        QTest::keyClicks(d->p1, "abcd");
        QTest::keyClicks(d->p2, "abcd");
        if (by_button)
            QTest::mouseClick(d->cancel_button, Qt::LeftButton);
        else
            d->close();
        d->wait();  // returns at once: already finished
        EXPECT_TRUE(d->is_finished());
        EXPECT_FALSE(d->result);
        EXPECT_FALSE(d->isVisible());
        // Nothing is written to disk, even though matching valid passphrases were typed.
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

TEST_F(UnlockDialogTest, WaitReturnsWhenTheDialogIsConfirmed) {
    UnlockDialog* d = open();
    // The timer, with d as its context, fires only once wait() is running. wait() must therefore
    // keep processing events until the confirm in the lambda finishes the dialog.
    QTimer::singleShot(50, d, [d] {
        QTest::keyClicks(d->p1, "abcd");
        QTest::keyClicks(d->p2, "abcd");
        QTest::keyClick(d->p2, Qt::Key_Return);
    });
    d->wait();
    EXPECT_TRUE(d->result);
}

TEST_F(UnlockDialogTest, WriteFailureIsShownAndTheDialogStaysUsable) {
    // A non-empty directory where the identity file should go makes the write fail.
    fs::create_directory(identity_path());
    // A file inside makes the directory non-empty. The expected error text names the folder case
    // and includes the path.
    _atomic_write(join_path(identity_path(), "x"), std::string_view("x"));
    UnlockDialog* d = open();
    ASSERT_TRUE(d->creating);
    QTest::keyClicks(d->p1, "abcd");
    QTest::keyClicks(d->p2, "abcd");
    QTest::keyClick(d->p2, Qt::Key_Return);
    EXPECT_TRUE(d->msg->text().startsWith("Identité non enregistrée : "))
        << d->msg->text().toStdString();
    EXPECT_TRUE(d->msg->text().contains("un dossier porte ce nom")) << d->msg->text().toStdString();
    EXPECT_TRUE(d->msg->text().contains(QString::fromStdString(identity_path())));
    EXPECT_FALSE(d->is_finished());
    EXPECT_FALSE(d->result);

    fs::remove_all(identity_path());
    // Once the obstacle is removed, the same typed values succeed without reopening the dialog.
    QTest::keyClick(d->p2, Qt::Key_Return);
    EXPECT_TRUE(d->is_finished());
    EXPECT_TRUE(IdentityStore(dir).unlock("abcd"));
}
