/*
 * Checks the theme helpers. center() sizes a dialog, places it relative to its parent (or to the
 * primary screen when the parent is hidden or only one pixel wide), shows it as application-modal,
 * and keeps it on top briefly. flat_button and primary_button give pointer-cursor buttons that run
 * their command and paint their colours. resource and apply_icon locate and apply the bundled
 * icon. All widgets share one process-wide QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "tavrune_desktop/app/theme.h"

using namespace tavrune::app;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "test_theme";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// A dialog window whose natural size is fixed.
class Sized : public QWidget {
  public:
    // Qt::Dialog makes this its own window despite the parent, and sizeHint returns the fixed
    // natural size that center() works from.
    Sized(QWidget* parent, QSize natural) : QWidget(parent, Qt::Dialog), natural_(natural) {}
    [[nodiscard]] QSize sizeHint() const override { return natural_; }

  private:
    QSize natural_;
};

class CenterTest : public ::testing::Test {
  protected:
    void SetUp() override { application(); }
    // A shown top-level parent with its inner area at pos and the given size.
    static std::unique_ptr<QWidget> shown_parent(QPoint pos, QSize size) {
        auto parent = std::make_unique<QWidget>();
        parent->setGeometry(QRect(pos, size));
        parent->show();
        // Waiting for exposure ensures the parent counts as visible with a real geometry before
        // center() reads it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
        return parent;
    }
};

}  // namespace

TEST_F(CenterTest, SmallDialogIsRaisedToTheMinimumSizeAndCannotShrink) {
    QWidget hidden_root;
    auto* dialog = new Sized(&hidden_root, QSize(300, 150));
    center(dialog, &hidden_root);
    // The natural size of 300x150 is below the minimum, so it is raised to 360x200. The same size
    // becomes the minimum, so the later resize to 200x100 stays at 360x200.
    EXPECT_EQ(dialog->size(), QSize(360, 200));
    EXPECT_EQ(dialog->minimumSize(), QSize(360, 200));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    dialog->resize(200, 100);
    EXPECT_EQ(dialog->size(), QSize(360, 200));
}

TEST_F(CenterTest, HiddenParentCentresOnTheScreenOneThirdDown) {
    QWidget hidden_root;
    auto* dialog = new Sized(&hidden_root, QSize(401, 301));
    center(dialog, &hidden_root);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Placement is half the free width across and a third of the free height down. On a 1920x1080
    // screen at the origin, 401x301 gives (759, 259).
    EXPECT_EQ(dialog->pos(), QPoint(screen.x() + (screen.width() - 401) / 2,
                                    screen.y() + (screen.height() - 301) / 3));
    ASSERT_TRUE(dialog->windowHandle());
    // A hidden parent gives the dialog no transient parent.
    EXPECT_EQ(dialog->windowHandle()->transientParent(), nullptr);
}

TEST_F(CenterTest, VisibleParentPlacement) {
    struct Case {
        const char* what;
        QPoint parent_pos;
        QSize parent_size, natural;
        QPoint expected;
    };
    // Traced through the cases: 801 by 602 gives (801-400)/2 = 200 and (602-300)/3 = 100. In the
    // third case x would be 10 + (300-400)/2 = -40, so it stays at 10, while y is 20 + 400/3 =
    // 153.
    const Case cases[] = {
        // x = px + (pw - w) / 2 and y = py + (ph - h) / 3, rounded down.
        {"larger parent", {100, 50}, {801, 602}, {400, 300}, {100 + 200, 50 + 100}},
        // Never left of or above the parent.
        {"narrower and lower parent", {120, 90}, {200, 100}, {400, 300}, {120, 90}},
        {"narrower parent only", {10, 20}, {300, 700}, {400, 300}, {10, 20 + 133}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parent = shown_parent(c.parent_pos, c.parent_size);
        auto* dialog = new Sized(parent.get(), c.natural);
        center(dialog, parent.get());
        EXPECT_EQ(dialog->size(), c.natural);
        EXPECT_EQ(dialog->pos(), c.expected);
        ASSERT_TRUE(dialog->windowHandle());
        // With a visible parent, the dialog's window is made transient for the parent's window.
        EXPECT_EQ(dialog->windowHandle()->transientParent(), parent->windowHandle());
    }
}

TEST_F(CenterTest, OnePixelWideParentCountsAsHidden) {
    // A parent only one pixel wide is treated like a hidden one, so placement falls back to the
    // screen formula.
    auto parent = shown_parent({300, 300}, {1, 400});
    auto* dialog = new Sized(parent.get(), QSize(400, 300));
    center(dialog, parent.get());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(dialog->pos(), QPoint(screen.x() + (screen.width() - 400) / 2,
                                    screen.y() + (screen.height() - 300) / 3));
}

TEST_F(CenterTest, StaysOnTopOnlyForAMoment) {
    QWidget hidden_root;
    auto* dialog = new Sized(&hidden_root, QSize(400, 300));
    center(dialog, &hidden_root);
    ASSERT_TRUE(dialog->windowHandle());
    EXPECT_TRUE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    // The stay-on-top flag must be cleared within 450 ms of center().
    QTest::qWait(450);
    EXPECT_FALSE(dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(Theme, FlatButtonsRunTheirCommandInTheirColours) {
    application();
    QWidget window;
    int plain_runs = 0;
    int primary_runs = 0;
    QPushButton* plain = flat_button(&window, "Annuler", [&] { ++plain_runs; });
    QPushButton* primary = primary_button(&window, "Créer", [&] { ++primary_runs; });
    // A button with no command uses explicit panel and danger colours.
    QPushButton* danger = flat_button(&window, "Détruire", nullptr, PANEL_2, DANGER);
    for (QPushButton* b : {plain, primary, danger}) {
        b->ensurePolished();
        b->resize(b->sizeHint());
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        // Each button must show a pointing hand and must not become the default button when it
        // gets focus.
        EXPECT_FALSE(b->autoDefault());
    }
    QTest::mouseClick(plain, Qt::LeftButton);
    QTest::mouseClick(primary, Qt::LeftButton);
    QTest::mouseClick(danger, Qt::LeftButton);  // no command: nothing happens
    EXPECT_EQ(plain_runs, 1);
    EXPECT_EQ(primary_runs, 1);

    // Pixel (1,1), inside the edge, reads each button's background colour.
    EXPECT_EQ(plain->grab().toImage().pixelColor(1, 1), QColor(PANEL_2));
    EXPECT_EQ(primary->grab().toImage().pixelColor(1, 1), QColor(ACCENT));
    // Padding of 12 and 6 around the text.
    EXPECT_GE(plain->sizeHint().width(), plain->fontMetrics().horizontalAdvance("Annuler") + 24);
    // The height must leave 6 pixels of padding above and below the text.
    EXPECT_GE(plain->sizeHint().height(), plain->fontMetrics().height() + 12);
}

TEST(Theme, ResourcesAndIcon) {
    application();
    // resource joins a folder and a file name into a path that must exist under assets.
    const QString icon = resource("assets", "tavrune-256.png");
    EXPECT_TRUE(icon.endsWith("/assets/tavrune-256.png"));
    ASSERT_TRUE(QFileInfo(icon).isFile());
    QWidget window;
    apply_icon(&window);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}
