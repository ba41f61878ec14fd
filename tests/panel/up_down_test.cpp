/*
 * Drives the up-down with real mouse clicks and checks its position against the text of the field
 * bound to it. A click moves the position by one step, writes the result into the field and
 * signals it. Setting the position from code leaves the text alone, so the two may differ until
 * the next click.
 */
#include "panel/up_down.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A field with its up-down, set up as the panel's schedule fields are.
struct Bound {
    // Owns the field and the up-down as their parent, so neither is deleted by hand.
    QWidget window;
    QLineEdit *field = new QLineEdit(&window);
    UpDown *upDown = new UpDown(&window);

    Bound(int maximum, int step, int position)
    {
        upDown->setObjectName("UpDown1(0)");
        upDown->setRange(0, maximum);
        upDown->setIncrement(step);
        upDown->setWrap(true);
        upDown->setBuddy(field);
        upDown->setPosition(position);
        // Written separately because setPosition does not touch the buddy's text.
        field->setText(QString::number(position));
        upDown->move(100, 0);
        window.show();
    }
    void clickUp() { QTest::mouseClick(upDown->upButton(), Qt::LeftButton); }
    void clickDown() { QTest::mouseClick(upDown->downButton(), Qt::LeftButton); }
};

} // namespace

TEST(UpDown, ArrowsMoveAndWrap)
{
    struct Row {
        const char *name;
        int maximum, step, from;
        bool up;
        int to;
    };
    // A step past an end lands on the other end and carries no remainder: 50 + 10 gives 0, and 5 -
    // 10 gives 59. From there a step down gives 49, so the tens are not restored.
    const Row rows[] = {
        {"hour up at 23", 23, 1, 23, true, 0},         {"hour up", 23, 1, 9, true, 10},
        {"hour down at 0", 23, 1, 0, false, 23},       {"minute down at 0", 59, 1, 0, false, 59},
        {"minute down", 59, 1, 30, false, 29},         {"minute up at 59", 59, 1, 59, true, 0},
        {"seconds up", 59, 10, 30, true, 40},          {"seconds up at 50", 59, 10, 50, true, 0},
        {"seconds down at 0", 59, 10, 0, false, 59},   {"seconds down at 5", 59, 10, 5, false, 59},
        {"seconds down at 59", 59, 10, 59, false, 49},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Bound b(r.maximum, r.step, r.from);
        r.up ? b.clickUp() : b.clickDown();
        EXPECT_EQ(b.upDown->position(), r.to);
        EXPECT_EQ(b.field->text(), QString::number(r.to));
    }
}

TEST(UpDown, ClickWritesTheBuddyAndSignals)
{
    Bound b(59, 1, 7);
    QStringList seen;
    // Connected after Bound has set "7", so the list holds just what the clicks write.
    QObject::connect(b.field, &QLineEdit::textChanged, [&](const QString &t) { seen << t; });
    int signalled = -1;
    QObject::connect(b.upDown, &UpDown::clicked, [&](int p) { signalled = p; });
    b.clickUp();
    b.clickUp();
    EXPECT_EQ(seen, QStringList({"8", "9"}));
    EXPECT_EQ(signalled, 9);
    b.clickDown();
    EXPECT_EQ(b.field->text(), "8");
}

TEST(UpDown, PositionMovesWithoutTouchingTheText)
{
    Bound b(23, 1, 9);
    b.field->setText("25"); // out of range: the panel leaves the position alone
    b.upDown->setPosition(12);
    EXPECT_EQ(b.upDown->position(), 12);
    EXPECT_EQ(b.field->text(), "25");
    b.upDown->setPosition(99); // brought into range
    EXPECT_EQ(b.upDown->position(), 23);
    EXPECT_EQ(b.field->text(), "25");
    // The next click starts from the position, not from the text.
    b.clickUp();
    // The position was limited to 23, so one step up wraps to 0, whatever the "25" in the field
    // says.
    EXPECT_EQ(b.field->text(), "0");
}

TEST(UpDown, WithoutWrapStopsAtTheEnds)
{
    Bound b(23, 1, 23);
    // Undoes the wrap that Bound turns on; with it, the click at 23 would give 0.
    b.upDown->setWrap(false);
    b.clickUp();
    EXPECT_EQ(b.upDown->position(), 23);
    b.upDown->setPosition(0);
    b.clickDown();
    EXPECT_EQ(b.upDown->position(), 0);
}

TEST(UpDown, DisabledIgnoresClicksAndKeepsItsName)
{
    Bound b(23, 1, 5);
    EXPECT_EQ(b.upDown->objectName(), "UpDown1(0)");
    // The clicks go to the arrow button while the up-down itself is disabled, so the state has to
    // reach its buttons.
    b.upDown->setEnabled(false);
    b.clickUp();
    EXPECT_EQ(b.upDown->position(), 5);
    EXPECT_EQ(b.field->text(), "5");
    b.upDown->setEnabled(true);
    b.clickUp();
    EXPECT_EQ(b.field->text(), "6");
}

TEST(UpDown, WithoutBuddyOnlyThePositionMoves)
{
    // No position is set, so the expected 10 is one step from a start at 0.
    UpDown u;
    u.setRange(0, 59);
    u.setIncrement(10);
    u.setWrap(true);
    u.show();
    QTest::mouseClick(u.upButton(), Qt::LeftButton);
    EXPECT_EQ(u.position(), 10);
}
