// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"
#include "pupil/rules/rules.h"

namespace companys {

TForm1* Form1 = nullptr;

TForm1::TForm1() : TForm("RUVA ZAVOREV", Border::SizeableToolWindow) {
    // The handlers reach the window through Form1, FormCreate included.
    Form1 = this;
    // Outer 795 x 562 less the frame of a small-caption window.
    SetClientSize(787, 535);
    SetLeft(0);
    SetTop(7);

    Label6 = new platform::TLabel(this);
    placeControl(Label6, this, "Label6", 8, 16, 46, 13);
    Label6->SetCaption("Alumne/a");

    ComboBox1 = new platform::TComboBox(this);
    placeControl(ComboBox1, this, "ComboBox1", 8, 32, 185, 21);
    ComboBox1->SetText("Tria el teu nom...");
    ComboBox1->SetDropDownCount(30);
    // The own name is chosen by a pick only, never by typing alone.
    ComboBox1->OnSelect = [this] { ComboBox1Change(ComboBox1); };

    Label1 = new platform::TLabel(this);
    placeControl(Label1, this, "Label1", 312, 32, 0, 24);
    Label1->setFont(platform::designedFont(19));
    Label1->SetCaption("");

    Edit1 = new platform::TEdit(this);
    placeControl(Edit1, this, "Edit1", 448, 136, 0, 21);
    Edit1->SetText("Edit1");

    ClientSocket1 = new platform::TClientSocket(this, [](const std::function<void()>& handler) {
        platform::Application->Dispatch(handler);
    });
    ClientSocket1->SetPort(9923);
    ClientSocket1->OnConnect = [this](platform::TClientSocket& Sender,
                                      platform::TCustomWinSocket& Socket) {
        ClientSocket1Connect(&Sender, Socket);
    };
    ClientSocket1->OnRead = [this](platform::TClientSocket& Sender,
                                   platform::TCustomWinSocket& Socket) {
        ClientSocket1Read(&Sender, Socket);
    };

    // After a flood from the server the pupil learns that some messages were not shown.
    platform::Application->SetNotShownBox([](std::size_t count) {
        return platform::MessageBoxInfo{rules::notShownText(count), std::string(kAttentionCaption)};
    });

    OnActivate = [this] { FormActivate(this); };
    OnClose = [this](platform::TCloseAction& Action) { FormClose(this, Action); };
    OnPaint = [this] { FormPaint(this); };
    OnMouseMove = [this](int X, int Y) { FormMouseMove(this, X, Y); };
    OnDestroy = [this] { FormDestroy(this); };

    FormCreate(this);
}

}  // namespace companys
