/*
 * Builds the application, messenger, library and window in that order, so the window is destroyed
 * first; a nonzero start status becomes the exit code and skips the event loop.
 */
#include "app_loader.h"
#include "main_window.h"
#include "orlinde_application.h"
#include "platform/channels/channel_messenger.h"

#include <QTextStream>

int main(int argc, char** argv)
{
    OrlindeApplication app(argc, argv);
    configureApplication(app);

    ChannelMessenger messenger;
    AppLibrary appLibrary;
    MainWindow window(messenger);

    QTextStream errors(stderr);
    if (const int status = startApp(appLibrary.resolveEntry(), messenger, window, errors))
        return status;

    window.show();
    return app.exec();
}
