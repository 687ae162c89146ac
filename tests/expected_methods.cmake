# What the tests expect of the built method library: its methods, in registration order, as
# methods/CMakeLists.txt reads them from the registrar lines (ORVEX_REGISTERED_METHODS and
# ORVEX_REGISTERED_CLASSES), and the lines their objects write on standard error while the host
# runs (the constructors' at load, the destructors' at shutdown), by class. A method that writes
# no such line needs nothing here.
set(ORVEX_CONSTRUCTOR_LINE_ExecuteDoc "ExecuteDoc constructor.")
set(ORVEX_CONSTRUCTOR_LINE_myPrint "myPrint constructor.")
set(ORVEX_CONSTRUCTOR_LINE_UtilExpl "UtilExpl constructor.")
set(ORVEX_DESTRUCTOR_LINE_helloDialog "helloDialog::~helloDialog()")  # on Qt's debug output
set(ORVEX_DESTRUCTOR_LINE_myPrint "myPrint destructor.")
set(ORVEX_DESTRUCTOR_LINE_UtilExpl "UtilExpl destructor.")

# Sets ORVEX_EXPECTED_CONSTRUCTOR_LINES, in the order the methods are made, and writes the lists into the calling folder's build folder:
# expected_methods.h for the C++ tests (on their include path through the target
# `expected_methods`) and expected_methods.sh for the scripts (Bash arrays).
function(orvex_expected_methods)
    set(constructorLines "")
    set(destructorLines "")
    set(constructorLineOf "")  # a line for each method, "" where it writes none
    foreach(class IN LISTS ORVEX_REGISTERED_CLASSES)
        list(APPEND constructorLineOf "${ORVEX_CONSTRUCTOR_LINE_${class}}")
        foreach(kind CONSTRUCTOR DESTRUCTOR)
            string(TOLOWER ${kind} lower)
            set(line "${ORVEX_${kind}_LINE_${class}}")
            if(NOT line STREQUAL "")
                list(APPEND ${lower}Lines "${line}")
            endif()
        endforeach()
    endforeach()
    set(ORVEX_EXPECTED_CONSTRUCTOR_LINES "${constructorLines}" PARENT_SCOPE)

    set(header "#pragma once\n\n#include <string>\n#include <vector>\n\n// Made by CMake from the registrar lines and tests/expected_methods.cmake.\n")
    set(script "# Made by CMake from the registrar lines and tests/expected_methods.cmake.\n")
    foreach(pair "ORVEX_REGISTERED_METHODS;Methods" "ORVEX_REGISTERED_CLASSES;Classes"
                 "constructorLines;ConstructorLines" "destructorLines;DestructorLines"
                 "constructorLineOf;ConstructorLineOf")
        list(GET pair 0 list)
        list(GET pair 1 name)
        set(items "")
        set(words "")
        foreach(item IN LISTS ${list})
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
