#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

// The hello window: a Hello button, a Quit button and a text field that follows the Hello
// button. Quit hides the window; it never destroys it. A new window is hidden.
class MyWidget : public QWidget {
    Q_OBJECT

public:
    explicit MyWidget(QWidget* parent = nullptr, const char* name = nullptr);

public slots:
    void helloPressed();
    void helloReleased();

private:
    QPushButton* helloButton;
    QPushButton* quitButton;
    QLineEdit* lineEdit;
};
