// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include "common/protocol/protocol.h"
#include "pupil/forms/unit1.h"
#include "pupil/platform/application.h"

namespace companys {

void TForm1::ClientSocket1Connect(QObject*, platform::TCustomWinSocket& Socket) {
    Socket.SendText(protocol::kNameListRequest);
}

void TForm1::ClientSocket1Read(QObject*, platform::TCustomWinSocket& Socket) {
    const std::string T = Socket.ReceiveText();
    switch (protocol::classify(T)) {
        case protocol::ReplyKind::Message:
            platform::Application->MessageBox(protocol::messageText(T), kAttentionCaption);
            break;
        case protocol::ReplyKind::ClassList: {
            // Once the pupil has chosen their name the selector is hidden for good, and its
            // list must keep the one that chosen name's student number refers to.
            if (Form1->ComboBox1->isHidden()) break;
            const std::vector<std::string_view> names = protocol::classListNames(T);
            Form1->ComboBox1->Items().Assign(std::vector<std::string>(names.begin(), names.end()));
            break;
        }
        case protocol::ReplyKind::Data:
        case protocol::ReplyKind::Ignored:
            break;
    }
}

void TForm1::FormDestroy(QObject*) {
    // The pupil must not leave believing that answers the server never got were saved.
    if (ClientSocket1 == nullptr) return;
    const std::size_t unsent = ClientSocket1->CloseAtEnd(platform::TClientSocket::kFlushAtEndMs);
    if (unsent == 0) return;
    platform::Application->MessageBox(
        "No s'han pogut enviar " + std::to_string(unsent) + " respostes: avisa el professor/a.",
        kAttentionCaption);
}

}  // namespace companys
