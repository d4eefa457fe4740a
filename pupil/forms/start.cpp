// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/forms/start.h"

#include "pupil/forms/unit1.h"
#include "pupil/forms/unit2.h"

namespace companys {

void createForms(platform::TApplication& application) {
    application.CreateForm(Form2);
    // Building the questionnaire's grid takes longer than showing the connection window;
    // it waits until that window is on screen.
    application.CreateFormAfterFirstPaint(Form1);
}

}  // namespace companys
