#pragma once

// A desktop notifier that keeps every notice instead of showing it.

#include "notify/desktop_notice.h"

#include <QList>

class RecordingNotifier final : public DesktopNotifier
{
public:
    void notify(const DesktopNotice &notice) override { sent.append(notice); }
    QList<DesktopNotice> sent;
};
