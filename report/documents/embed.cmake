# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUT, a C++ source holding every file below DIR as a string the documents look up by
# its path below DIR: the report's CSS and prose are edited as files and shipped inside it.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(entries "")
foreach(f IN LISTS files)
    file(READ ${DIR}/${f} content)
    string(FIND "${content}" ")companys_tpl\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${f} holds the raw string's end marker")
    endif()
    string(APPEND entries "    {\"${f}\", R\"companys_tpl(${content})companys_tpl\"},\n")
endforeach()
file(WRITE ${OUT}.new "// SPDX-License-Identifier: GPL-3.0-or-later
// Made by embed.cmake from report/documents/templates/; edit those files.
#include \"report/documents/templates.h\"

#include <map>
#include <stdexcept>
#include <string>

namespace companys::analysis::templates {

std::string_view resource(std::string_view name) {
    static const std::map<std::string_view, std::string_view> kFiles = {
${entries}    };
    const auto it = kFiles.find(name);
    if (it == kFiles.end()) throw std::out_of_range(\"no template \" + std::string(name));
    return it->second;
}

}  // namespace companys::analysis::templates
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
