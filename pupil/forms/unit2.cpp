// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/forms/unit2.h"

#include "common/text/strtoint.h"
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"

namespace companys {

using platform::Application;

// Asks for host and port and opens the link. The button and Enter in the host field both lead to
// OpenConnection, which stops at the first bad entry and leaves this window open for another try.
// Form1 must exist by then, since its socket makes the connection.
TForm2* Form2 = nullptr;

namespace {

constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

}  // namespace

TForm2::TForm2() : TForm("Connexi\xF3", Border::ToolWindow) {
    // OpenConnection reaches the fields through Form2, not through this.
    Form2 = this;
    SetClientSize(247, 115);
    SetLeft(393);
    SetTop(313);

    Label1 = new platform::TLabel(this);
    placeControl(Label1, this, "Label1", 32, 8, 22, 13);
    Label1->SetCaption("Host");

    Edit1 = new platform::TEdit(this);
    placeControl(Edit1, this, "Edit1", 32, 24, 193, 21);
    Edit1->OnKeyPress = [this](char& Key) { Edit1KeyPress(Edit1, Key); };

    Label2 = new platform::TLabel(this);
    placeControl(Label2, this, "Label2", 32, 64, 19, 13);
    Label2->SetCaption("Port");

    Edit2 = new platform::TEdit(this);
    placeControl(Edit2, this, "Edit2", 32, 80, 41, 21);
    Edit2->SetText("9923");

    Button1 = new platform::TButton(this);
    placeControl(Button1, this, "Button1", 120, 72, 89, 25);
    Button1->SetCaption("Connectar");
    Button1->OnClick = [this] { Button1Click(Button1); };
}

void TForm2::Button1Click(QObject*) { OpenConnection(); }

void TForm2::Edit1KeyPress(QObject*, char& Key) {
    if (Key == '\r') OpenConnection();
}

void TForm2::OpenConnection() {
    if (Form2->Edit1->Text().empty()) {
        Application->MessageBox("HAS DE POSAR EL HOST QUE T'INDIQUIN.", kAttentionCaption);
        return;
    }
    if (Form2->Edit2->Text().empty()) {
        Application->MessageBox("HAS DE POSAR EL PORT QUE T'INDIQUIN.", kAttentionCaption);
        return;
    }
    // Throws EConvertError for a text that is no integer, before the socket is touched; the
    // application shows the error in a box. Hex passes too: "$26C3" is 9923.
    const std::int32_t port = text::strToInt(Form2->Edit2->Text());
    // A number outside the TCP range would silently reach some other port through its
    // low 16 bits; the pupil is told instead.
    if (port < kLowestPort || port > kHighestPort) {
        Application->MessageBox("EL PORT HA DE SER UN NOMBRE ENTRE 1 I 65535.", kAttentionCaption);
        return;
    }
    // Port and host are set before SetActive, which opens the link with them.
    Form1->ClientSocket1->SetPort(port);
    Form1->ClientSocket1->SetHost(Form2->Edit1->Text());
    Form1->ClientSocket1->SetActive(true);
    // Hiding the main window does not end the program, because quitting on the last closed window
    // is switched off.
    Form2->Hide();
    Form1->Show();
}

}  // namespace companys
