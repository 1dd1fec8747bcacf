/*
 * Starts the application, returning its startup failure status when initialisation fails.
 */
#include "ui/molvar_app.h"

int main(int argc, char** argv)
{
    CMolvarApp app(argc, argv);
    if (!app.InitInstance())
        return app.StartFailureStatus();
    return app.exec();
}
