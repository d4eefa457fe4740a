// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way informe.html is written: every text given to it is escaped, element and
// attribute names are the code's own literals, and markup goes in as it is only through
// trustedMarkup(), for the templates and Graphviz's SVG. Internal to companys_document.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace companys::analysis {

class Markup {
public:
    using Attributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

    // Escaped text (UTF-8).
    Markup& text(std::string_view utf8);
    // An element opened with its attributes, whose values are escaped (an empty value leaves
    // its attribute out); close() ends the innermost one still open.
    Markup& open(std::string_view tag, Attributes attributes = {});
    Markup& close();
    // An element holding only escaped text, and an element with no content (<meta/>, <line/>).
    Markup& element(std::string_view tag, std::string_view text, Attributes attributes = {});
    Markup& empty(std::string_view tag, Attributes attributes = {});
    // Another writer's output, escaped already.
    Markup& append(const Markup& other);
    // Markup as it is: our templates and the drawings Graphviz made. Nothing a pupil typed
    // may reach it unescaped.
    Markup& trustedMarkup(std::string_view markup);
    // A template from templates/ with each {{slot}} replaced by that slot's markup; a slot
    // the template names but the map lacks is a fault of ours (std::logic_error).
    Markup& fill(std::string_view templateName, const std::map<std::string, Markup>& slots);

    // A markup that is only this text, for a slot.
    static Markup of(std::string_view utf8);

    // Room for this many bytes, so that a long document grows without copies of itself.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    // What is written so far, handed over and cleared; the elements still open stay open.
    std::string drain() { return std::exchange(out_, std::string()); }

    const std::string& str() const { return out_; }
    std::string take();

private:
    void attributes(Attributes attributes);

    std::string out_;
    std::vector<std::string> open_;
};

using Slots = std::map<std::string, Markup>;

}  // namespace companys::analysis
