/*
 * Lays out the window's children at fixed positions and makes the window their parent, so Qt
 * deletes them with it. Pressing and releasing Hello swaps the field between two messages.
 */
#include "mywidget.h"

#include <QLineEdit>
#include <QPushButton>

MyWidget::MyWidget(QWidget* parent, const char* name) : QWidget(parent, Qt::WindowFlags()) {
    if (name != nullptr) {
        setObjectName(QString::fromLatin1(name));
    }

    helloButton = new QPushButton(QString::fromLatin1("Hello"), this);
    Q_CHECK_PTR(helloButton);
    helloButton->setGeometry(20, 20, 100, 30);

    quitButton = new QPushButton(QString::fromLatin1("Quit"), this);
    Q_CHECK_PTR(quitButton);
    quitButton->setGeometry(200, 20, 100, 30);

    lineEdit = new QLineEdit(this);
    Q_CHECK_PTR(lineEdit);
    lineEdit->setGeometry(20, 60, 300, 30);
    lineEdit->setText(QString::fromLatin1("Hey, press the Hello Button!"));

    resize(400, 200);

    // SIGNAL and SLOT are matched as text at run time: a slot renamed elsewhere still compiles
    // here, but its connection fails.
    connect(quitButton, SIGNAL(clicked()), this, SLOT(hide()));
    connect(helloButton, SIGNAL(pressed()), this, SLOT(helloPressed()));
    connect(helloButton, SIGNAL(released()), this, SLOT(helloReleased()));
}

void MyWidget::helloPressed() {
    lineEdit->setText(QString::fromLatin1("Hey, you are pressing the Hello Button!"));
}

void MyWidget::helloReleased() {
    lineEdit->setText(QString::fromLatin1("Hey, press the Hello Button!"));
}
