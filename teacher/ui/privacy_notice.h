// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line the window shows once when a session opens on files other users of the
// computer can read (left by an older version, or copied in), with the button that makes
// them the teacher's only.
#include <QWidget>

#include "server/privacy/session_files.h"

class QLabel;
class QPushButton;

namespace companys::teacher {

class PrivacyNotice : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyNotice(QWidget* parent = nullptr);

    // Looks at the session's files; shows itself when some are exposed, hides otherwise.
    void check(const privacy::SessionFiles& files);
    // What the button does.
    void fix();

private:
    std::vector<platform::Exposure> exposed_;
    QLabel* text_;
    QPushButton* fix_;
};

}  // namespace companys::teacher
