#include "store/stores.h"
#include "ui/main_window.h"

#include <QApplication>

int main(int argc, char** argv)
{
    ClearAllStores();
    QApplication app(argc, argv);
    CMainFrame frame;
    frame.showMaximized();
    return app.exec();
}
