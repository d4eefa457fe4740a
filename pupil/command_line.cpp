// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/command_line.h"

#include <string_view>

namespace companys::shell {

namespace {

// Holds the program's terminal texts as UTF-8. answerCommandLine returns the text for the first
// option it knows, or nullopt when the program should start normally. The help literal is broken
// after \xBC because the "e" that follows is a hex digit and would be taken into the escape.
constexpr std::string_view kHelp =
    "\xC3\x9as: companys\n"
    "\n"
    "El programa dels alumnes del q\xC3\xBC"
    "estionari de la classe. No t\xC3\xA9 cap opci\xC3\xB3: obriu-lo, "
    "escriviu-hi el\n"
    "host i el port que us indiqui el professor/a i premeu Connectar; despr\xC3\xA9s trieu el "
    "vostre\n"
    "nom de la llista i responeu les dotze preguntes. Cada resposta s'envia al servidor de "
    "seguida.\n"
    "\n"
    "  --help     mostra aquesta ajuda\n"
    "  --version  mostra el nom i la versi\xC3\xB3 del programa\n";

}  // namespace

std::optional<std::string> answerCommandLine(int argc, const char* const* argv) {
    // Starts at 1, since argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help") return std::string(kHelp);
        // Joined by the compiler, so COMPANYS_VERSION must expand to a string literal.
        if (argument == "--version") return "companys " COMPANYS_VERSION "\n";
    }
    return std::nullopt;
}

std::string noDisplayText() {
    return "companys: no hi ha cap pantalla (DISPLAY i WAYLAND_DISPLAY buits); obriu-lo des de "
           "l'escriptori de l'ordinador\n";
}

}  // namespace companys::shell
