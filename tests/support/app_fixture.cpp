// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/app_fixture.h"

#include <ostream>

namespace companys::test {
namespace {

int argc = 1;
char program[] = "/usr/bin/companys";
char* argv[] = {program, nullptr};

}  // namespace

void AppFixture::SetUp() {
    app = std::make_unique<platform::TApplication>(argc, argv);
    app->SetBoxPresenter([this](const platform::MessageBoxInfo& box) { boxes.push_back(box); });
    app->CreateForm(Form2);
    app->CreateForm(Form1);
}

void AppFixture::TearDown() {
    app.reset();
    Form1 = nullptr;
    Form2 = nullptr;
}

}  // namespace companys::test

namespace companys::platform {

void PrintTo(const MessageBoxInfo& box, std::ostream* out) {
    *out << "{text \"" << box.text << "\", caption \"" << box.caption << "\", "
         << (box.icon == BoxIcon::Stop ? "stop icon" : "no icon") << "}";
}

}  // namespace companys::platform
