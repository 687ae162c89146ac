// The floor of `orvex-host list`: a program that links Qt Widgets and prints five lines.

#include <QWidget>
#include <cstdio>

int main() {
    // Uses the Widgets library, so that it is linked and loaded as the host's is.
    if (QWidget::staticMetaObject.className() == nullptr) {
        return 1;
    }
    std::puts("NO.ORVEX.ZEL.executeDoc");
    std::puts("NO.ORVEX.ZEL.getAge");
    std::puts("NO.ORVEX.XR.helloDialog");
    std::puts("NO.ORVEX.ZEL.myPrint");
    std::puts("NO.ORVEX.QIM.UtilExpl");
    return 0;
}
