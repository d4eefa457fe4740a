#include "shell/display_mode.h"

#include "platform/application.h"
#include "questionnaire/unit1.h"

namespace companys {

std::int32_t SavedScreenWidth = 0;
std::int32_t SavedScreenHeight = 0;

void SetDisplayMode(std::int32_t, std::int32_t) {}

void TForm1::FormActivate(QObject*) {}

void TForm1::FormClose(QObject*, platform::TCloseAction&) { platform::Application->Terminate(); }

}  // namespace companys
