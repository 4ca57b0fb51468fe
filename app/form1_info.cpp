#include "app/form1.h"
#include "info/form2.h"

void Form1::cmdInfo_Click()
{
    if (m_info) {
        // Already open: bring it forward, without a second slide.
        m_info->setWindowState(m_info->windowState() & ~Qt::WindowMinimized);
        m_info->show();
        m_info->raise();
        m_info->activateWindow();
        return;
    }
    // A window of its own, not a child: it stays on screen when the main window is closed, and the
    // program ends only after both are closed. It deletes itself on close; should the main window
    // go first (it is not closed but destroyed), it takes the info window with it.
    auto *info = new Form2(m_services.info);
    m_info = info;
    connect(this, &QObject::destroyed, info, [info] { delete info; });
    info->Form_Load(this);
}
