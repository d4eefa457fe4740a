// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connection window: host and port, and the button that opens the link and swaps to
// the questionnaire window. It is created first and so is the application's main window.
#include "pupil/platform/controls.h"

namespace companys {

class TForm2 : public platform::TForm {
public:
    TForm2();

    platform::TLabel* Label1 = nullptr;
    platform::TEdit* Edit1 = nullptr;
    platform::TLabel* Label2 = nullptr;
    platform::TEdit* Edit2 = nullptr;
    platform::TButton* Button1 = nullptr;

    void Button1Click(QObject* Sender);
    void Edit1KeyPress(QObject* Sender, char& Key);
    void OpenConnection();
};

extern TForm2* Form2;

}  // namespace companys
