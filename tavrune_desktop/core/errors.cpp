/*
 * Maps any exception to the short kind name used in "{kind} : {message}" texts. Core errors report
 * their own kind. Other exceptions get their demangled type name with template arguments and
 * namespaces removed, or "Exception" when that fails.
 */
#include "tavrune_desktop/core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tavrune {

std::string error_kind(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->kind();
    // Other failures (the standard library's, the JSON reader's): their demangled plain name.
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    std::string full = (status == 0 && name) ? name.get() : "Exception";
    // The cut at '<' comes first, so a "::" inside template arguments is not the one found.
    // Example: "a::b<c::d>" becomes "a::b" and then "b".
    if (const auto lt = full.find('<'); lt != std::string::npos) full.erase(lt);
    if (const auto colon = full.rfind("::"); colon != std::string::npos) full.erase(0, colon + 2);
    return full.empty() ? "Exception" : full;
}

}  // namespace tavrune
