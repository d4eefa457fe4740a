// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/privacy_notice.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <cerrno>

namespace companys::teacher {

namespace {

// Limits how many paths the warning lists, so a session with many files does not fill the page.
constexpr int kShownPaths = 8;
const QString kWarningStyle = QStringLiteral("color: #8A4B00; font-weight: bold;");

// With 11 exposed files it gives 8 paths and "i 3 més"; with exactly 8 there is no last line. The
// paths are escaped because the label shows rich text, where a "&" or "<" in a folder name would
// be read as markup.
QString listed(const std::vector<platform::Exposure>& exposed) {
    QStringList paths;
    for (std::size_t i = 0; i < exposed.size() && i < kShownPaths; ++i)
        paths << QDir::toNativeSeparators(exposed[i].path).toHtmlEscaped();
    QString text = paths.join(QStringLiteral("<br>"));
    if (exposed.size() > kShownPaths)
        text += QStringLiteral("<br>i %1 més").arg(exposed.size() - kShownPaths);
    return text;
}

}  // namespace

PrivacyNotice::PrivacyNotice(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyNotice"));
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("privacyText"));
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::RichText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fix_ = new QPushButton(QStringLiteral("Fes-los privats"));
    fix_->setObjectName(QStringLiteral("privacyFix"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(text_, 1);
    row->addWidget(fix_, 0, Qt::AlignTop);
    connect(fix_, &QPushButton::clicked, this, [this] { fix(); });
    hide();
}

// Can be called again for another session: it replaces exposed_, which fix() works from, and sets
// the style, text and button anew, since an earlier fix() may have changed them.
void PrivacyNotice::check(const privacy::SessionFiles& files) {
    exposed_ = privacy::findExposed(files);
    if (exposed_.empty()) {
        hide();
        return;
    }
    text_->setStyleSheet(kWarningStyle);
    text_->setText(
        QStringLiteral("Altres usuaris d'aquest ordinador poden obrir els fitxers d'aquesta "
                       "sessió, que diuen què pensa cada alumne dels companys:<br>%1<br>Fes-los "
                       "privats perquè només tu els puguis obrir.")
            .arg(listed(exposed_)));
    fix_->show();
    show();
}

// Works on the files the last check() found and does not search again. The button goes away
// whatever the result, until a later check() finds something exposed.
void PrivacyNotice::fix() {
    const std::vector<platform::FixFailure> failures = platform::makePrivate(exposed_);
    fix_->hide();
    if (failures.empty()) {
        exposed_.clear();
        // The notice stays visible to confirm the result, but no longer in the warning's colours.
        text_->setStyleSheet({});
        text_->setText(
            QStringLiteral("Fet: ara només tu pots obrir els fitxers d'aquesta sessió."));
        return;
    }
    QStringList lines;
    // Lists every file that failed, without the limit listed() applies, because the teacher has to
    // pass them on. EPERM is what the system answers when someone other than the owner tries to
    // change a file's permissions, hence the added remark.
    for (const platform::FixFailure& f : failures) {
        lines << QDir::toNativeSeparators(f.path).toHtmlEscaped() +
                     (f.error == EPERM ? QStringLiteral(" (és d'un altre usuari)") : QString());
    }
    text_->setText(
        QStringLiteral("No s'han pogut fer privats aquests fitxers; demana-ho a qui administra "
                       "l'ordinador:<br>%1")
            .arg(lines.join(QStringLiteral("<br>"))));
}

}  // namespace companys::teacher
