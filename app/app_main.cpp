#include "app_main.h"

#include "core/services/recording_keep_active.h"
#include "features/casting/providers/casting_providers.h"
#include "platform/channels/channel_messenger.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int orlinde_app_main(ChannelMessenger* messenger, QWidget* contentArea)
{
    if (!contentArea || !messenger)
        return 1;
    // The executable registered its plug-ins before calling in, so both channels answer from
    // the first call on.
    setCastingMessenger(messenger);
    RecordingKeepActive::instance().setChannel(MethodChannel(
        QString::fromLatin1(RecordingKeepActive::channelName), *messenger, ChannelSide::app));
    auto* layout = new QVBoxLayout(contentArea);
    auto* label = new QLabel(QStringLiteral("Orlinde"), contentArea);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return 0;
}
