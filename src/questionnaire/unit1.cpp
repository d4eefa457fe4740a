/*
 * Defines RejectedBox, which starts at 0, and TForm1 handlers whose bodies do nothing when called.
 */
#include "questionnaire/unit1.h"

namespace companys {

int RejectedBox = 0;

void TForm1::FormCreate(QObject*) {}
void TForm1::FormPaint(QObject*) {}
void TForm1::FormMouseMove(QObject*, int, int) {}
void TForm1::ComboBox1Change(QObject*) {}
void TForm1::MyOnClick(QObject*) {}
void TForm1::MyMouseMove(QObject*) {}

}  // namespace companys
