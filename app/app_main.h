#pragma once

#include <QtGlobal>

class QWidget;
class ChannelMessenger;

// The executable resolves this symbol after loading libapp.so and calls it once, after its
// main window exists and both of its plug-ins are registered. Returns 0 when the program's
// root page has been started.
extern "C" Q_DECL_EXPORT int orlinde_app_main(ChannelMessenger* messenger, QWidget* contentArea);
