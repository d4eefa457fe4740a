// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/documents/markup.h"

#include <stdexcept>

#include "report/documents/templates.h"
#include "report/documents/text.h"

namespace companys::analysis {
namespace {

// Names come from our code, never from data: anything else is a fault of ours.
std::string_view checkedName(std::string_view name) {
    // The loop below finds nothing to refuse in an empty name, so without this test open("") would
    // write "<>".
    if (name.empty()) throw std::logic_error("an empty element or attribute name");
    for (char c : name) {
        // Letters, digits and the hyphen are all that pass: "font-size" does, while a prefixed
        // name such as "xlink:href" throws.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            throw std::logic_error("not an element or attribute name: " + std::string(name));
    }
    return name;
}

}  // namespace

Markup& Markup::text(std::string_view utf8) {
    // Quotes need no escape in element text; apostrophes stay readable ("d'ull").
    for (char c : utf8) {
        switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                out_ += "&lt;";
                break;
            case '>':
                out_ += "&gt;";
                break;
            default:
                // Without the cast, a signed char makes every byte of a multi-byte UTF-8 character
                // negative, so "é" would be dropped as if it were a control character.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                    out_ += c;
        }
    }
    return *this;
}

void Markup::attributes(Attributes attributes) {
    for (const auto& [name, value] : attributes) {
        if (value.empty()) continue;  // an attribute with nothing to say is left out
        out_ += ' ';
        out_ += checkedName(name);
        out_ += "=\"";
        // The value stands between double quotes, so it needs xml(), which escapes quotes too;
        // text() lets them through and one would end the value early.
        out_ += text::xml(value);
        out_ += '"';
    }
}

Markup& Markup::open(std::string_view tag, Attributes attributes) {
    out_ += '<';
    out_ += checkedName(tag);
    // The parameter hides the member function of the same name, hence this->.
    this->attributes(attributes);
    out_ += '>';
    // The stack keeps its own copy of the name, as the caller's view may be gone by the time
    // close() writes the end tag.
    open_.emplace_back(tag);
    return *this;
}

Markup& Markup::close() {
    if (open_.empty()) throw std::logic_error("close() with no element open");
    out_ += "</" + open_.back() + '>';
    open_.pop_back();
    return *this;
}

Markup& Markup::element(std::string_view tag, std::string_view text, Attributes attributes) {
    open(tag, attributes);
    this->text(text);
    return close();
}

Markup& Markup::empty(std::string_view tag, Attributes attributes) {
    out_ += '<';
    out_ += checkedName(tag);
    this->attributes(attributes);
    out_ += "/>";  // an SVG element inside HTML ends only so; a void HTML element allows it
    return *this;
}

Markup& Markup::append(const Markup& other) {
    // Only out_ is copied, not the other's stack, so an element left open there would never get
    // its end tag here.
    if (!other.open_.empty()) throw std::logic_error("append() of a markup left open");
    out_ += other.out_;
    return *this;
}

Markup& Markup::trustedMarkup(std::string_view markup) {
    out_ += markup;
    return *this;
}

// One pass from left to right: in "<p>{{name}}</p>" start is 3 and end is 9, the name is the 4
// characters from 5, and the search resumes at 11. Markup put in a slot is not searched again, so
// a "{{" within it stays as text.
Markup& Markup::fill(std::string_view templateName, const std::map<std::string, Markup>& slots) {
    const std::string_view t = templates::resource(templateName);
    std::size_t at = 0;
    while (at < t.size()) {
        const std::size_t start = t.find("{{", at);
        if (start == std::string_view::npos) {
            out_ += t.substr(at);
            break;
        }
        const std::size_t end = t.find("}}", start);
        if (end == std::string_view::npos)
            throw std::logic_error(std::string(templateName) + ": a slot that never ends");
        out_ += t.substr(at, start - at);
        const std::string name(t.substr(start + 2, end - start - 2));
        // The name is matched exactly, spaces included; a slot in the map that the template never
        // names is ignored.
        const auto slot = slots.find(name);
        if (slot == slots.end())
            throw std::logic_error(std::string(templateName) + ": no markup for {{" + name + "}}");
        append(slot->second);
        at = end + 2;
    }
    return *this;
}

Markup Markup::of(std::string_view utf8) {
    Markup m;
    m.text(utf8);
    return m;
}

std::string Markup::take() {
    if (!open_.empty()) throw std::logic_error("take() with <" + open_.back() + "> open");
    return std::move(out_);
}

}  // namespace companys::analysis
