/*
 * Sets up the application, lets createForms prepare it, then returns Run's result.
 */
#include "forms/start.h"
#include "platform/application.h"

int main(int argc, char** argv) {
    companys::platform::TApplication application(argc, argv);
    companys::createForms(application);
    return application.Run();
}
