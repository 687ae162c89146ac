# The methods the built method library registers, in registration order, and the lines their
# objects write on standard error while the host runs (the constructors' at load, the destructors'
# at shutdown): the one list the tests compare with. A new method with such lines goes here too.
set(ORVEX_EXPECTED_METHODS
    NO.ORVEX.ZEL.executeDoc NO.ORVEX.ZEL.getAge NO.ORVEX.XR.helloDialog NO.ORVEX.ZEL.myPrint
    NO.ORVEX.QIM.UtilExpl)
set(ORVEX_EXPECTED_CONSTRUCTOR_LINES
    "ExecuteDoc constructor." "myPrint constructor." "UtilExpl constructor.")
set(ORVEX_EXPECTED_DESTRUCTOR_LINES
    "helloDialog::~helloDialog()" "myPrint destructor." "UtilExpl destructor.")

# Writes the lists into the calling folder's build folder: expected_methods.h for the C++ tests
# (on their include path through the target `expected_methods`) and expected_methods.sh for the
# scripts (Bash arrays).
function(orvex_expected_methods)
    set(header "#pragma once\n\n#include <string>\n#include <vector>\n\n// Made by CMake from tests/expected_methods.cmake.\n")
    set(script "# Made by CMake from tests/expected_methods.cmake.\n")
    foreach(pair "METHODS;Methods" "CONSTRUCTOR_LINES;ConstructorLines"
                 "DESTRUCTOR_LINES;DestructorLines")
        list(GET pair 0 list)
        list(GET pair 1 name)
        set(items "")
        set(words "")
        foreach(item IN LISTS ORVEX_EXPECTED_${list})
            string(APPEND items "    \"${item}\",\n")
            string(APPEND words " '${item}'")
        endforeach()
        string(APPEND header "inline const std::vector<std::string> expected${name} = {\n${items}};\n")
        string(APPEND script "expected${name}=(${words})\n")
    endforeach()
    # Written only when they change: configuring again (as scripts/demo does) while tests run
    # must not have their programs rebuilt under them.
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/expected/expected_methods.h
         CONTENT "${header}" @ONLY)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/expected/expected_methods.sh
         CONTENT "${script}" @ONLY)
    add_library(expected_methods INTERFACE)
    target_include_directories(expected_methods INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/expected)
endfunction()
