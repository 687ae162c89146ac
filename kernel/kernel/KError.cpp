/*
 * Rethrows the stored exception, because only a catch clause can tell its type.
 */
#include "orvex/KError.h"

std::string kDescribe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
