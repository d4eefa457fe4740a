#include "forms/unit1.h"
#include "forms/unit2.h"
#include "platform/application.h"

int main(int argc, char** argv) {
    companys::platform::TApplication application(argc, argv);
    // The connection window is created first and so becomes the main window.
    application.CreateForm(companys::Form2);
    application.CreateForm(companys::Form1);
    return application.Run();
}
