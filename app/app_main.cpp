#include "app_main.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int orlinde_app_main(ChannelMessenger* messenger, QWidget* contentArea)
{
    Q_UNUSED(messenger);
    if (!contentArea)
        return 1;
    auto* layout = new QVBoxLayout(contentArea);
    auto* label = new QLabel(QStringLiteral("Orlinde"), contentArea);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return 0;
}
