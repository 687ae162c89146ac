#pragma once

#include "orvex/OrvexMethod.h"

class MyWidget;

// NO.ORVEX.XR.helloDialog: shows the hello window, created on the first call and shown again on
// every call. The object owns the window. It must be invoked, and destroyed, on the thread that
// runs the host's QApplication.
class helloDialog : public OrvexMethod {
public:
    helloDialog() = default;
    ~helloDialog() override;

    // Throws std::runtime_error, touching no widget, when no QApplication runs on this thread.
    void invoke(MethodContext* context) override;

private:
    MyWidget* widget = nullptr;
};
