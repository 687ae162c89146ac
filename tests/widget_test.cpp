// The hello window on its own, on Qt's offscreen platform.

#include <QLineEdit>
#include <QMetaMethod>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "mywidget.h"

// Drives the window with simulated mouse and key events and checks its text, visibility, geometry
// and meta-object. The tests build their own windows on the stack, so no state passes from one to
// the next. Children are looked up by type and label through the two helpers, because the tests
// use no member of the window for them.
class WidgetTest : public QObject {
    Q_OBJECT

private:
    // Matches the label exactly and gives null when no button has it.
    static QPushButton* button(MyWidget& w, const QString& text) {
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            if (b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    // Gives the first line edit found, which is unambiguous while the window has a single one.
    static QLineEdit* field(MyWidget& w) { return w.findChild<QLineEdit*>(); }

    static constexpr const char* idle = "Hey, press the Hello Button!";
    static constexpr const char* pressing = "Hey, you are pressing the Hello Button!";

private slots:
    void newWindowIsHiddenAndReadsTheIdleTextWhenShown() {
        MyWidget w;
        QVERIFY(!w.isVisible());
        QVERIFY(w.isWindow());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(field(w)->text(), QString(idle));
    }

    // Qt Test pairs this with geometry() by the _data suffix and runs that test once per row. The
    // column names and types must match the QFETCH lines there.
    void geometry_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("hello") << "Hello" << QRect(20, 20, 100, 30);
        QTest::newRow("quit") << "Quit" << QRect(200, 20, 100, 30);
        // The empty text stands for the line edit, which has no label to search for.
        QTest::newRow("field") << "" << QRect(20, 60, 300, 30);
    }
    void geometry() {
        QFETCH(QString, text);
        QFETCH(QRect, rect);
        MyWidget w;
        QCOMPARE(w.size(), QSize(400, 200));
        // The cast gives both branches a common type; the two pointer types are otherwise
        // unrelated to the conditional operator.
        QWidget* child = text.isEmpty() ? static_cast<QWidget*>(field(w)) : button(w, text);
        QVERIFY(child != nullptr);
        QCOMPARE(child->parentWidget(), &w);
        QCOMPARE(child->geometry(), rect);
    }

    void windowHasNothingElseSet() {
        MyWidget w(nullptr, "hello");
        QCOMPARE(w.objectName(), QString("hello"));
        QCOMPARE(w.windowTitle(), QString());
        QVERIFY(w.layout() == nullptr);
        // The search is recursive, so the three are the two buttons and the line edit, with
        // nothing nested inside them.
        QCOMPARE(w.findChildren<QWidget*>().size(), 3);
        QVERIFY(!field(w)->isReadOnly());
        QCOMPARE(MyWidget().objectName(), QString());
    }

    void textFollowsTheHelloButton() {
        MyWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPushButton* hello = button(w, "Hello");
        // Press and release are sent separately so that the text can be read while the button is
        // down. The full click further on shows just the end state.
        QTest::mousePress(hello, Qt::LeftButton);
        QCOMPARE(field(w)->text(), QString(pressing));
        QTest::mouseRelease(hello, Qt::LeftButton);
        QCOMPARE(field(w)->text(), QString(idle));
        QTest::mouseClick(hello, Qt::LeftButton);
        QCOMPARE(field(w)->text(), QString(idle));
    }

    void quitHidesWithoutDestroyingAndKeepsTypedText() {
        MyWidget w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A QPointer turns null when its object is destroyed, which lets the test tell hiding from
        // deleting after Quit.
        QPointer<QLineEdit> text = field(w);
        // The field starts with the idle text, so it is emptied for the later comparison to see
        // the typed words alone.
        text->clear();
        QTest::keyClicks(text, "typed by hand");
        QTest::mouseClick(button(w, "Quit"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
        QVERIFY(!text.isNull());
        w.show();
        QVERIFY(w.isVisible());
        QCOMPARE(text->text(), QString("typed by hand"));
        QTest::mousePress(button(w, "Hello"), Qt::LeftButton);
        QCOMPARE(text->text(), QString(pressing));
        QTest::mouseRelease(button(w, "Hello"), Qt::LeftButton);
    }

    void closingFromTheFrameOnlyHides() {
        MyWidget w;
        QPointer<MyWidget> alive = &w;
        w.show();
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
        QVERIFY(!alive.isNull());
        // The window lives on the stack here, so deletion on close would free memory that was
        // never allocated on the heap.
        QVERIFY(!w.testAttribute(Qt::WA_DeleteOnClose));
    }

    void resizingMovesNoChild() {
        MyWidget w;
        w.show();
        w.resize(800, 600);
        QCOMPARE(button(w, "Hello")->geometry(), QRect(20, 20, 100, 30));
        QCOMPARE(button(w, "Quit")->geometry(), QRect(200, 20, 100, 30));
        QCOMPARE(field(w)->geometry(), QRect(20, 60, 300, 30));
        // At 50 by 50 the field, whose top is at 60, lies wholly outside the window and must still
        // keep its place.
        w.resize(50, 50);
        QCOMPARE(field(w)->geometry(), QRect(20, 60, 300, 30));
    }

    // The offsets skip what is inherited from QWidget, so count minus offset gives the class's own
    // entries. Signals count as methods too, so adding one would break the 2. The slots are read
    // by index, which makes their declaration order part of the check.
    void metaObjectHasTheTwoSlotsAndNothingElse() {
        const QMetaObject& mo = MyWidget::staticMetaObject;
        QCOMPARE(mo.className(), "MyWidget");
        QCOMPARE(mo.superClass()->className(), "QWidget");
        QCOMPARE(mo.methodCount() - mo.methodOffset(), 2);
        QCOMPARE(mo.method(mo.methodOffset()).methodSignature(), QByteArray("helloPressed()"));
        QCOMPARE(mo.method(mo.methodOffset()).methodType(), QMetaMethod::Slot);
        QCOMPARE(mo.method(mo.methodOffset() + 1).methodSignature(), QByteArray("helloReleased()"));
        QCOMPARE(mo.method(mo.methodOffset() + 1).methodType(), QMetaMethod::Slot);
        QCOMPARE(mo.propertyCount(), mo.propertyOffset());
        QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
        QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
        MyWidget w;
        QCOMPARE(w.metaObject()->className(), "MyWidget");
    }
};

// Supplies main(), which runs the private slots as tests. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(WidgetTest)
#include "widget_test.moc"
