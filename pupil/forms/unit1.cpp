// SPDX-License-Identifier: GPL-3.0-or-later
#include "pupil/forms/unit1.h"

#include <array>
#include <string>

#include "common/facts/questions.h"
#include "common/protocol/protocol.h"
#include "pupil/platform/application.h"
#include "pupil/rules/rules.h"

namespace companys {

// Builds the question labels and answer boxes, paints the background and carries a pupil's choice
// from check to sending. Choosing the own name fills the answer boxes with the class list and
// hides the selector; that hidden state then tells MyOnClick that a name was chosen. A refused or
// unsent choice is noted in the two variables here, and the next mouse move over the window puts
// its prompt back.
int RejectedBox = 0;
std::vector<int> EarlierRejectedBoxes;

namespace {

rules::WaitingResets resets() { return {RejectedBox, EarlierRejectedBoxes}; }

// Callers use the result without a null test, so the names FormCreate gives the boxes must stay
// those of boxName.
platform::TComboBox* answerBox(int box) {
    return Form1->FindComponent<platform::TComboBox>(questions::boxName(box));
}

// The choice hides the selector for good; before the window is first shown every child
// counts as hidden, so only a selector hidden within its window counts.
bool ownNameChosen() { return !Form1->ComboBox1->isVisibleTo(Form1); }

}  // namespace

void TForm1::FormCreate(QObject*) {
    resets().clear();
    // Runs at the end of the constructor, so this replaces the top of 7 set there.
    SetTop(0);
    SetLeft(0);

    for (int Q = 1; Q <= questions::kQuestionCount; ++Q) {
        auto* label = new platform::TLabel(this);
        placeControl(label, this, questions::labelName(Q), rules::kLabelLeft, rules::top(Q), 0, 0);
        label->SetCaption(questions::questionText(Q));
        label->setFont(platform::designedFont(rules::kQuestionFontPixels));
        // Sizes it again, now to the text at the label's own font.
        label->SetAutoSize(true);
    }

    for (int N = 1; N <= questions::kBoxCount; ++N) {
        const int Q = questions::questionOfBox(N);
        const int k = questions::columnOfBox(N);
        auto* box = new platform::TComboBox(this);
        placeControl(box, this, questions::boxName(N), rules::boxLeft(k), rules::top(Q),
                     rules::kBoxWidth, rules::kBoxHeight);
        box->SetText(rules::kPlaceholder);
        box->SetDropDownCount(rules::kDropDownCount);
        box->OnChange = [this, box] { MyOnClick(box); };
        box->OnEnter = [this, box] { MyMouseMove(box); };
    }
}

void TForm1::FormPaint(QObject*) {
    const int h = rules::bandHeight(ClientHeight());
    for (int i = 0; i < rules::kBandCount; ++i) {
        // The band number is the red part, so the colour shifts by one step from each band to the
        // next.
        Canvas()->Brush.Color = platform::RGB(i, rules::kBandGreen, rules::kBandBlue);
        Canvas()->FillRect(0, i * h, ClientWidth(), (i + 1) * h);
    }
}

void TForm1::ComboBox1Change(QObject*) {
    Form1->Label1->SetCaption(Form1->ComboBox1->Text());
    for (int N = 1; N <= questions::kBoxCount; ++N) {
        platform::TComboBox* box = answerBox(N);
        box->Items().Clear();
        box->SetText(rules::prompt(N));
        // Same names in the same order as the selector, so a position means the same student in
        // both lists.
        box->Items().AddStrings(Form1->ComboBox1->Items());
    }
    Form1->Label6->hide();
    // Comes after the lists are filled: from here on ClientSocket1Read leaves the selector's list
    // alone, which keeps the own number valid.
    Form1->ComboBox1->hide();
}

void TForm1::MyOnClick(QObject* Sender) {
    auto* changed = dynamic_cast<platform::TComboBox*>(Sender);
    if (changed == nullptr) return;
    // Item indexes count from 0 and the numbers sent from 1: the third name, index 2, goes out as
    // 3.
    const int own = Form1->ComboBox1->ItemIndex() + 1;
    const int N = questions::boxNumber(changed->objectName().toStdString());
    const int choice = changed->ItemIndex() + 1;
    const int Q = questions::questionOfBox(N);

    const int first = questions::firstBoxOf(Q);
    // All three boxes of the question are read, the changed one included, so the check sees the
    // new choice beside the other two.
    const std::array<std::string, questions::kBoxesPerQuestion> texts = {
        answerBox(first)->Text(), answerBox(first + 1)->Text(), answerBox(first + 2)->Text()};
    const rules::Verdict verdict = rules::checkChoice(N, ownNameChosen(), Form1->ComboBox1->Text(),
                                                      {texts[0], texts[1], texts[2]});
    if (verdict != rules::Verdict::Accepted) {
        // Noted before the message box, which may run its own event loop and hold this handler
        // until the pupil closes it.
        resets().refused(N);
        platform::Application->MessageBox(rules::refusalText(verdict), rules::kRefusalCaption);
        return;
    }

    bool sent = false;
    try {
        sent = Form1->ClientSocket1->Socket().SendText(protocol::answerMessage(own, N, choice));
    } catch (const platform::ESocketError&) {
        // The link is closed now; what matters to the pupil is that this answer is lost.
        sent = false;
    }
    if (!sent) {
        // Treated like a refusal, so the window does not go on showing an answer that was not
        // sent.
        resets().refused(N);
        platform::Application->MessageBox(rules::kNotSentText, kAttentionCaption);
        return;
    }
    resets().sent(N);
}

void TForm1::MyMouseMove(QObject* Sender) {
    if (auto* box = dynamic_cast<platform::TComboBox*>(Sender))
        box->SetFontColor(platform::clBlack);
}

void TForm1::FormMouseMove(QObject*, int, int) {
    // Whitening comes first because a refused box still holds its choice; the second loop then
    // gives it the prompt in black.
    for (int N = 1; N <= questions::kBoxCount; ++N) {
        platform::TComboBox* box = answerBox(N);
        if (!rules::isUnanswered(box->Text())) box->SetFontColor(platform::clWhite);
    }
    for (int N = 1; N <= questions::kBoxCount; ++N) {
        if (!resets().waits(N)) continue;
        platform::TComboBox* box = answerBox(N);
        box->SetText(rules::prompt(N));
        box->SetFontColor(platform::clBlack);
    }
    // Only after the loop, which still asks which boxes wait.
    resets().clear();
    Form1->Edit1->setFocus(Qt::OtherFocusReason);
}

}  // namespace companys
