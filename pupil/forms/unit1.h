// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The questionnaire window. Its designed controls (own-name selector, name label, the
// zero-width field that parks the focus, the client socket) are made in the constructor;
// FormCreate then builds the twelve questions and thirty-six answer boxes, which are
// found again by name ("Resp" + box number) and never held in members. The handlers are
// grouped by what they serve:
//   questions, background, own name and answers   unit1.cpp
//   connection events and reply dispatch          unit1_link.cpp
//   designed controls, activation and closing     unit1_design.cpp, display_mode.cpp
// Pure rules (protocol, answer checks, geometry) live in plain libraries these call into.
#include <QObject>
#include <vector>

#include "pupil/platform/client_socket.h"
#include "pupil/platform/combobox.h"
#include "pupil/platform/controls.h"

namespace companys {

// Caption of the program's warnings and of the server's messages.
inline constexpr std::string_view kAttentionCaption = "ATENCI\xD3";

class TForm1 : public platform::TForm {
public:
    TForm1();

    platform::TLabel* Label6 = nullptr;
    platform::TComboBox* ComboBox1 = nullptr;
    platform::TLabel* Label1 = nullptr;
    platform::TEdit* Edit1 = nullptr;
    platform::TClientSocket* ClientSocket1 = nullptr;

    void FormCreate(QObject* Sender);
    void FormPaint(QObject* Sender);
    void FormActivate(QObject* Sender);
    void FormClose(QObject* Sender, platform::TCloseAction& Action);
    void FormMouseMove(QObject* Sender, int X, int Y);
    void FormDestroy(QObject* Sender);

    void ComboBox1Change(QObject* Sender);
    void MyOnClick(QObject* Sender);
    void MyMouseMove(QObject* Sender);

    void ClientSocket1Connect(QObject* Sender, platform::TCustomWinSocket& Socket);
    void ClientSocket1Read(QObject* Sender, platform::TCustomWinSocket& Socket);
};

extern TForm1* Form1;

// The box whose latest choice was refused and waits for its reset; 0 for none.
extern int RejectedBox;
// Boxes refused before RejectedBox that still wait for theirs: the reset takes them all.
extern std::vector<int> EarlierRejectedBoxes;

}  // namespace companys
