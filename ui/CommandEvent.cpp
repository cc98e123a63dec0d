/*
 * Queues a CommandEvent that Qt owns once posted; a null window is skipped.
 */
#include "ui/CommandEvent.h"

#include <QCoreApplication>

void PostCommand(QObject* window, uint64_t commandId)
{
    if (window)
        QCoreApplication::postEvent(window, new CommandEvent(commandId));
}
