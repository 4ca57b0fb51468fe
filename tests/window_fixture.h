#pragma once

// What the window tests share: windows whose message boxes and links go nowhere, and a main window over a
// scratch folder.

#include "app/form1.h"
#include "info/form2.h"
#include "pdf_fixtures.h"
#include "widgets/colour_button.h"

#include <functional>
#include <memory>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The info window's desktop with links that "open" and message boxes that show nothing.
inline Form2Services quietInfoServices()
{
    Form2Services services;
    services.openUrl = [](const QUrl &) {
        return true;
    };
    services.messageBox = [](QWidget *, const QString &, const QString &) {
    };
    return services;
}

// The main window's outside world without anything that waits for a click or opens a browser.
inline Form1Services quietServices()
{
    Form1Services services;
    services.messageBox = [](QWidget *, const QString &, const QString &) {
    };
    services.info = quietInfoServices();
    return services;
}

// The main window with its three folder boxes on the sub-folders "gs", "in" and "out" of a scratch
// folder (plus the ones named in moreFolders), and its message boxes recorded as "title | text".
struct WindowFixture
{
    explicit WindowFixture(Form1Services services = quietServices(), const QStringList &moreFolders = {})
    {
        for (const QString &name :
             QStringList{QStringLiteral("gs"), QStringLiteral("in"), QStringLiteral("out")} + moreFolders) {
            QDir(root.path()).mkpath(name);
        }
        services.messageBox = [this](QWidget *, const QString &title, const QString &text) {
            boxes.append(title + QStringLiteral(" | ") + text);
            if (whileBoxOpen) {
                whileBoxOpen();
            }
        };
        form = std::make_unique<Form1>(std::move(services));
        form->txtGhostscript->setText(folder("gs"));
        form->txtInDir->setText(folder("in"));
        form->txtOutDir->setText(folder("out"));
    }

    QString folder(const char *name) const { return root.filePath(QLatin1String(name)); }
    QString in(const QString &name) const { return folder("in") + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return folder("out") + QLatin1Char('/') + name; }
    void click() { QTest::mouseClick(form->Command1, Qt::LeftButton); }
    QString status() const { return form->lblStatus->text(); }

    QTemporaryDir root;
    QStringList boxes;
    std::function<void()> whileBoxOpen; // runs while a message box would be open
    std::unique_ptr<Form1> form;        // last, so that it goes before the folders do
};
