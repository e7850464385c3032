/*
 * Builds the introspection XML of the contract's interface. It walks kMembers in their order and
 * emits only the members the caller lists, so the XML never names a member the side does not
 * serve.
 */
#include "ime_contract.h"

#include <algorithm>

namespace pelkora::ime {

namespace {

void appendArg(std::string& xml, std::string_view type, std::string_view direction) {
    // An empty type means the member has no such argument. For example, openImeSettings has in "",
    // so only its "b" answer becomes an arg element.
    if (type.empty()) {
        return;
    }
    xml.append("<arg type=\"").append(type).append("\"");
    if (!direction.empty()) {
        xml.append(" direction=\"").append(direction).append("\"");
    }
    xml.append("/>");
}

} // namespace

std::string introspectionXml(std::initializer_list<std::string_view> served) {
    std::string xml = std::string("<interface name=\"") + kInterface + "\">\n";
    for (const Member& m : kMembers) {
        if (std::find(served.begin(), served.end(), m.name) == served.end()) {
            continue;
        }
        const std::string_view element = m.signal ? "signal" : "method";
        xml.append("  <").append(element).append(" name=\"").append(m.name).append("\">");
        // A signal's argument carries no direction attribute, while a method's argument is marked
        // "in".
        appendArg(xml, m.in, m.signal ? "" : "in");
        appendArg(xml, m.out, "out");
        xml.append("</").append(element).append(">\n");
    }
    return xml + "</interface>\n";
}

} // namespace pelkora::ime
