// The library's methods, registered while it loads in the order they are defined here.

// First, so that the standard streams are set up before the registrars below run: creating a
// method writes its constructor line, and the host need not have set them up (a host written in
// C does not).
#include <iostream>

#include "ExecuteDoc.h"
#include "UtilExpl.h"
#include "getAge.h"
#include "hellodialog.h"
#include "myPrint.h"
#include "orvex/MethodRegistrar.h"

namespace {

MethodRegistrar<ExecuteDoc> executeDocRegistrar("NO.ORVEX.ZEL.executeDoc");
MethodRegistrar<getAge> getAgeRegistrar("NO.ORVEX.ZEL.getAge");
MethodRegistrar<helloDialog> helloDialogRegistrar("NO.ORVEX.XR.helloDialog");
MethodRegistrar<myPrint> myPrintRegistrar("NO.ORVEX.ZEL.myPrint");
MethodRegistrar<UtilExpl> utilExplRegistrar("NO.ORVEX.QIM.UtilExpl");

}  // namespace
