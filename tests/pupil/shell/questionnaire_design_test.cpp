// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFontInfo>
#include <QTest>

#include "support/app_fixture.h"
#include "support/loopback_peer.h"

namespace companys {
namespace {

using QuestionnaireDesign = test::AppFixture;

// Compares the questionnaire window with its design before any connection is made: sizes,
// positions, starting texts and an inactive socket. The other tests show the window to follow the
// keyboard focus, and ask Qt which installed font the designed face turns into. Each test gets its
// windows from AppFixture.
TEST_F(QuestionnaireDesign, IsCreatedHiddenWithItsDesignedControls) {
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("RUVA ZAVOREV"));
    EXPECT_EQ(Form1->size(), QSize(787, 535));
    EXPECT_FALSE(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Form1->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_NE(Form1->minimumSize(), Form1->maximumSize());  // sizeable
    EXPECT_EQ(Form1->Label6->pos(), QPoint(8, 16));
    EXPECT_EQ(Form1->Label6->height(), 13);
    EXPECT_EQ(Form1->Label6->text(), QStringLiteral("Alumne/a"));
    EXPECT_EQ(Form1->ComboBox1->geometry(), QRect(8, 32, 185, 21));
    EXPECT_EQ(Form1->ComboBox1->Text(), "Tria el teu nom...");
    // The prompt in the selector is plain text, not an entry; the list itself starts empty.
    EXPECT_EQ(Form1->ComboBox1->Items().Count(), 0);
    EXPECT_EQ(Form1->ComboBox1->maxVisibleItems(), 30);
    EXPECT_EQ(Form1->Label1->pos(), QPoint(312, 32));
    EXPECT_EQ(Form1->Label1->height(), 24);
    EXPECT_EQ(Form1->Label1->text(), QString());
    EXPECT_EQ(Form1->Label1->font().pixelSize(), 19);
    // Plain text keeps Qt from reading markup in whatever the label shows.
    EXPECT_EQ(Form1->Label1->textFormat(), Qt::PlainText);
    // Zero width keeps the field out of sight while it can still take the focus, which the next
    // test relies on.
    EXPECT_EQ(Form1->Edit1->geometry(), QRect(448, 136, 0, 21));
    EXPECT_EQ(Form1->Edit1->Text(), "Edit1");
    EXPECT_EQ(Form1->ClientSocket1->Port(), 9923);
    EXPECT_FALSE(Form1->ClientSocket1->Active());
}

TEST_F(QuestionnaireDesign, TakesTheFocusInTheSelectorAndCanParkItInTheHiddenField) {
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    EXPECT_TRUE(test::waitUntil([] { return Form1->ComboBox1->hasFocus(); }));
    Form1->Edit1->setFocus();
    EXPECT_TRUE(Form1->Edit1->hasFocus());
    // Passes over widgets that take no focus and those nested inside another control, leaving the
    // next direct child of the form.
    QWidget* next = Form1->ComboBox1->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || next->parentWidget() != Form1)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, Form1->Edit1);
}

TEST_F(QuestionnaireDesign, DesignedFaceResolvesToTheInstalledStandIn) {
    // QFont keeps the requested family; QFontInfo tells which one is really used.
    const QFontInfo resolved(Form1->Label1->font());
    EXPECT_EQ(Form1->Label1->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(resolved.family(), QStringLiteral("Liberation Sans"));
}

}  // namespace
}  // namespace companys
